// Overview and company figures on the program as a process: UTC days over
// hour-end rows, active users from the operation log, the cache, the
// caller's company, and the internal listener.
#include <gtest/gtest.h>

#include "abacus/tests/abacus_fixture.h"
#include "mirel/utils/datetime.h"

namespace abacus::testing {
namespace {

class CompanyTest : public AbacusTest {
 protected:
  void SetUp() override {
    AbacusTest::SetUp();
    if (HasFatalFailure()) return;
    AddUser("u1", "c1", 1);
    AddUser("u2", "c2", 1);
  }
  static std::string Q(const std::string& route, const std::string& from, const std::string& to,
                       const std::string& company) {
    return "/zerin/api/v1/stat/" + route + "?dt_start=" + from + "&dt_end=" + to +
           (company.empty() ? "" : "&company_id=" + company);
  }
  // Hour-end rows: traffic_up of hour h of `day` (its end h+1) is
  // `base` * 2^h, so a sum tells which hours counted.
  void DayOfRows(const std::string& company, const std::string& day, int64_t base) {
    for (int h = 0; h < 24; ++h) {
      std::string end = mirel::FormatDateTime(*mirel::ParseDate(day) + (h + 1) * 3600);
      AddOverview(company, end, {{"traffic_up", base << h}, {"cnt_n", 1}, {"traffic_down", 1}, {"size", 2}});
    }
  }
};

// Catches the hour that ends at midnight counted on the wrong day, rows of
// one day split into entries, another company's rows mixed in, and sums
// that differ from their days.
TEST_F(CompanyTest, DaysOverHourEndRows) {
  DayOfRows("c1", "2020-03-02", 1);
  DayOfRows("c1", "2020-03-05", 1);
  DayOfRows("c2", "2020-03-02", int64_t{1} << 24);
  auto s = StartReady();
  const int64_t day = (int64_t{1} << 24) - 1;  // the 24 hours of one day

  auto one = s->Get(Q("company/daily", "2020-03-02", "2020-03-02", "c1"));
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(one.json["over_view_list"].size(), 1u) << one.body;
  EXPECT_EQ(Fig(one.json["over_view_list"][0], "traffic_up"), day);
  EXPECT_EQ(Fig(one.json["over_view_list"][0], "cnt_n"), 24);
  EXPECT_EQ(one.json["over_view_list"][0]["dt"], "2020-03-02");
  EXPECT_EQ(one.json["over_view_list"][0]["company_id"], "c1");

  auto week = s->Get(Q("company/daily", "2020-03-01", "2020-03-07", "c1"));
  const auto& list = week.json["over_view_list"];
  ASSERT_EQ(list.size(), 7u) << week.body;
  int64_t total = 0;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(list[i]["dt"], "2020-03-0" + std::to_string(i + 1));
    EXPECT_EQ(Fig(list[i], "traffic_up"), (i == 1 || i == 4) ? day : 0) << i;
    total += Fig(list[i], "traffic_up");
  }
  auto sum = s->Get(Q("company/sum", "2020-03-01", "2020-03-07", "c1"));
  EXPECT_EQ(Fig(sum.json["over_view"], "traffic_up"), total) << sum.body;
  EXPECT_EQ(Fig(sum.json["over_view"], "cnt_n"), 48);
  EXPECT_EQ(sum.json["over_view"]["company_id"], "c1");

  // The overview of one's own company on the public listener equals it.
  auto own = s->Get(Q("overview/daily", "2020-03-01", "2020-03-07", "c1"));
  EXPECT_EQ(own.json["over_view_list"], week.json["over_view_list"]);

  // All companies, on the internal listener only.
  auto all = s->GetInternal(Q("overview/daily", "2020-03-02", "2020-03-02", ""));
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_EQ(all.json["over_view_list"].size(), 1u);
  EXPECT_EQ(Fig(all.json["over_view_list"][0], "traffic_up"), day + (day << 24));
  EXPECT_EQ(all.json["over_view_list"][0]["company_id"], "");
  auto allSum = s->GetInternal(Q("overview/sum", "2020-03-01", "2020-03-07", ""));
  EXPECT_EQ(Fig(allSum.json["over_view"], "traffic_up"), 2 * day + (day << 24)) << allSum.body;
  EXPECT_EQ(Fig(allSum.json["over_view"], "cnt_a"), 0);
  auto c2 = s->GetInternal(Q("overview/sum", "2020-03-01", "2020-03-07", "c2"));
  EXPECT_EQ(Fig(c2.json["over_view"], "traffic_up"), day << 24);
  EXPECT_EQ(s->Get(Q("overview/daily", "2020-03-02", "2020-03-02", "")).body, R"({"error":101})");
  EXPECT_EQ(s->Get(Q("overview/sum", "2020-03-02", "2020-03-02", "")).body, R"({"error":101})");
}

// Catches active users counted once per hour, "manager" and empty ids
// counted, and a user of two days counted on one.
TEST_F(CompanyTest, ActiveUsers) {
  for (const char* at : {"2020-03-02 01:10:00", "2020-03-02 05:00:00", "2020-03-02 23:59:59"}) {
    AddLogOp("a", "c1", at);
  }
  AddLogOp("b", "c1", "2020-03-02 12:00:00");
  AddLogOp("manager", "c1", "2020-03-02 12:00:00");
  AddLogOp("", "c1", "2020-03-02 12:00:00");
  AddLogOp("a", "c1", "2020-03-03 00:00:00");
  AddLogOp("z", "c2", "2020-03-02 12:00:00");
  AddOverview("c1", "2020-03-02 02:00:00", {{"cnt_a", 1}});
  AddOverview("c1", "2020-03-02 06:00:00", {{"cnt_a", 1}});
  auto s = StartReady();
  auto a = s->Get(Q("company/daily", "2020-03-01", "2020-03-03", "c1"));
  ASSERT_EQ(a.status, 200) << a.body;
  const auto& list = a.json["over_view_list"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Fig(list[0], "cnt_a"), 0);
  EXPECT_EQ(Fig(list[1], "cnt_a"), 2);
  EXPECT_EQ(Fig(list[2], "cnt_a"), 1);
  auto all = s->GetInternal(Q("overview/daily", "2020-03-02", "2020-03-02", ""));
  EXPECT_EQ(Fig(all.json["over_view_list"][0], "cnt_a"), 3) << all.body;
  for (const char* route : {"company/sum", "overview/sum"}) {
    EXPECT_EQ(Fig(s->Get(Q(route, "2020-03-01", "2020-03-03", "c1")).json["over_view"], "cnt_a"), 0) << route;
  }
}

// Catches wrong keys or expiries, empty lists cached, and the overview
// family cached.
TEST_F(CompanyTest, Cache) {
  AddOverview("c1", "2020-03-02 02:00:00", {{"traffic_up", 5}});
  auto s = StartReady();
  auto ttl = [&](const std::string& key) {
    auto r = cache().Command({"TTL", key});
    return r.ok() ? r->integer() : -100;
  };
  auto first = s->Get(Q("company/daily", "2020-03-01", "2020-03-07", "c1"));
  (void)s->Get(Q("company/sum", "2020-03-01", "2020-03-07", "c1"));
  EXPECT_GT(ttl("ab_od__2020-03-01_2020-03-07_c1"), 590);
  EXPECT_LE(ttl("ab_od__2020-03-01_2020-03-07_c1"), 600);
  EXPECT_GT(ttl("ab_os__2020-03-01_2020-03-07_c1"), 590);
  ASSERT_TRUE(reportDb().Exec("UPDATE cr_overview SET traffic_up = 9").ok());
  EXPECT_EQ(s->Get(Q("company/daily", "2020-03-01", "2020-03-07", "c1")).body, first.body);
  (void)s->Get(Q("company/daily", "2021-01-01", "2021-01-02", "c1"));
  EXPECT_EQ(ttl("ab_od__2021-01-01_2021-01-02_c1"), -2);
  ASSERT_TRUE(cache().FlushDB().ok());
  EXPECT_EQ(Fig(s->Get(Q("overview/sum", "2020-03-01", "2020-03-07", "c1")).json["over_view"], "traffic_up"), 9);
  (void)s->Get(Q("overview/daily", "2020-03-01", "2020-03-07", "c1"));
  (void)s->GetInternal(Q("overview/daily", "2020-03-01", "2020-03-07", ""));
  EXPECT_TRUE(cache().Keys("*").value_or(std::vector<std::string>{"?"}).empty());
}

// Catches another company's figures answered, checks out of order, and a
// failed query answered as figures.
TEST_F(CompanyTest, ScopeAndChecks) {
  AddOverview("c2", "2020-03-02 02:00:00", {{"traffic_up", 5}});
  auto s = StartReady();
  struct Case {
    std::string target;
    std::string token;
    int status;
    std::string body;  // "" for figures
  } cases[] = {
      {Q("company/daily", "2020-03-01", "2020-03-02", "c2"), "u1_t", 400, R"({"error":101})"},
      {Q("company/sum", "2020-03-01", "2020-03-02", "c2"), "u1_t", 400, R"({"error":101})"},
      {Q("overview/daily", "2020-03-01", "2020-03-02", "c2"), "u1_t", 400, R"({"error":101})"},
      {Q("overview/sum", "2020-03-01", "2020-03-02", "c2"), "nobody_t", 400, R"({"error":101})"},
      {Q("company/daily", "2020-03-01", "2020-03-02", "c2"), "u2_t", 200, ""},
      {Q("company/daily", "2020-03-01", "2020-03-02", ""), "u2_t", 400, R"({"error":158})"},
      {Q("company/sum", "2020-03-01", "bad", "c2"), "u2_t", 400, R"({"error":158})"},
      {Q("overview/daily", "2020-13-01", "2020-03-02", ""), "u2_t", 400, R"({"error":158})"},
      {Q("company/daily", "2020-03-01", "2020-03-02", "c2") + "&time_zone=20", "u2_t", 200, ""},
      {Q("company/daily", "2010-01-01", "2020-03-02", "c2"), "u2_t", 400, R"({"error":158})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.token);
    auto a = s->Get(c.target, c.token);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":0})"});
  EXPECT_EQ(s->Get(Q("company/daily", "2020-03-01", "2020-03-02", ""), "u2_t").body, R"({"error":158})");
  EXPECT_EQ(s->Get(Q("company/daily", "2020-03-01", "2020-03-02", "c2"), "u2_t").body, R"({"error":101})");
  // The internal listener asks nobody.
  EXPECT_EQ(s->GetInternal(Q("overview/daily", "2020-03-01", "2020-03-02", "c2")).status, 200);
  ASSERT_TRUE(cache().FlushDB().ok());
  ASSERT_TRUE(reportDb().Exec("RENAME TABLE cr_overview TO gone").ok());
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":1})"});
  for (const char* route : {"company/daily", "company/sum", "overview/daily", "overview/sum"}) {
    auto a = s->Get(Q(route, "2021-03-01", "2021-03-02", "c2"), "u2_t");
    EXPECT_EQ(a.status, 500) << route;
    EXPECT_EQ(a.body, R"({"error":199})");
  }
  EXPECT_TRUE(cache().Keys("ab_o*").value_or(std::vector<std::string>{"?"}).empty());
}

}  // namespace
}  // namespace abacus::testing
