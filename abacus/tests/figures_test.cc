// Root-user, project and user figures over report rows on the program as
// a process: time zones, day filling, minima, totals, the cache, project
// scope and the bound on the range.
#include <signal.h>

#include <gtest/gtest.h>

#include "abacus/tests/abacus_fixture.h"
#include "testing/e2e/private_redis.h"

namespace abacus::testing {
namespace {

using namespace std::chrono_literals;

class FiguresTest : public AbacusTest {
 protected:
  std::string Daily(const std::string& family, const std::string& from, const std::string& to, int tz,
                    const std::string& extra = "") {
    return "/zerin/api/v1/stat/" + family + "/daily?dt_start=" + from + "&dt_end=" + to +
           "&time_zone=" + std::to_string(tz) + extra;
  }
  std::string Sum(const std::string& family, const std::string& from, const std::string& to, int tz,
                  const std::string& extra = "") {
    return "/zerin/api/v1/stat/" + family + "/sum?dt_start=" + from + "&dt_end=" + to +
           "&time_zone=" + std::to_string(tz) + extra;
  }
};

// Catches the local day taken on the wrong side of UTC, an hour counted on
// two days or on none, and rows of another root user mixed in.
TEST_F(FiguresTest, DailyInTheCallersZone) {
  // Each hour a power of two: the sum says which hours counted.
  const char* hours[] = {"2019-05-31 15:00:00", "2019-05-31 16:00:00", "2019-06-01 04:00:00", "2019-06-01 05:00:00",
                         "2019-06-01 15:00:00", "2019-06-01 16:00:00", "2019-06-02 04:00:00", "2019-06-02 05:00:00"};
  for (int i = 0; i < 8; ++i) AddRootHour("u1", hours[i], {{"traffic_up", int64_t{1} << i}});
  AddRootHour("u2", "2019-06-01 06:00:00", {{"traffic_up", 1000}});
  auto s = StartReady();
  struct Case {
    int tz;
    int64_t want;
  } cases[] = {
      {-8, 2 + 4 + 8 + 16},   // 2019-05-31 16:00 to 2019-06-01 16:00 UTC
      {5, 8 + 16 + 32 + 64},  // 2019-06-01 05:00 to 2019-06-02 05:00 UTC
      {0, 4 + 8 + 16 + 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    auto a = s->Get(Daily("root", "2019-06-01", "2019-06-01", c.tz));
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.json["zerin_data_list"].size(), 1u) << a.body;
    const auto& e = a.json["zerin_data_list"][0];
    EXPECT_EQ(e["dt"], "2019-06-01");
    EXPECT_EQ(e["user_id"], "u1");
    EXPECT_EQ(Fig(e, "traffic_up"), c.want);
    auto sum = s->Get(Sum("root", "2019-06-01", "2019-06-01", c.tz));
    EXPECT_EQ(Fig(sum.json["zerin_data"], "traffic_up"), c.want) << sum.body;
  }
  // The members in answer order.
  auto a = s->Get(Daily("root", "2019-06-01", "2019-06-01", 0));
  // The parsed form sorts members: the order shows in the text.
  EXPECT_EQ(a.body.find("\"traffic_up\""), a.body.find("{\"traffic_up\"") + 1) << a.body;
  EXPECT_LT(a.body.find("\"error\""), a.body.find("\"zerin_data_list\""));
  EXPECT_LT(a.body.find("\"size\""), a.body.find("\"user_id\""));
  EXPECT_LT(a.body.find("\"dt\""), a.body.find("\"project_id\""));
}

// Catches missing days, days out of order, a reversed range that is not
// [], and the id not set on the filled days.
TEST_F(FiguresTest, SevenDaysFilled) {
  AddProjectHour("p1", "u1", "2019-06-02 10:00:00", {{"traffic_down", 3}});
  AddProjectHour("p1", "u9", "2019-06-02 11:00:00", {{"traffic_down", 4}});
  AddProjectHour("p1", "u1", "2019-06-06 10:00:00", {{"traffic_down", 5}});
  AddProject("p1", "c1", "u1");
  auto s = StartReady();
  for (std::string family : {"user", "project"}) {
    SCOPED_TRACE(family);
    auto a = s->Get(Daily(family, "2019-06-01", "2019-06-07", 0, "&project_id=p1"));
    ASSERT_EQ(a.status, 200) << a.body;
    const auto& list = a.json["zerin_data_list"];
    ASSERT_EQ(list.size(), 7u) << a.body;
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(list[i]["dt"], "2019-06-0" + std::to_string(i + 1));
      EXPECT_EQ(list[i][family == "user" ? "user_id" : "project_id"], family == "user" ? "u1" : "p1");
      int64_t want = i == 1 ? (family == "user" ? 3 : 7) : i == 5 ? 5 : 0;
      EXPECT_EQ(Fig(list[i], "traffic_down"), want) << i;
    }
    auto rev = s->Get(Daily(family, "2019-06-02", "2019-06-01", 0, "&project_id=p1"));
    EXPECT_EQ(rev.body, R"({"error":0,"zerin_data_list":[]})");
  }
}

// Catches the stored 0 of "no minimum" winning the minimum of a day, a
// sum or a total.
TEST_F(FiguresTest, MinimaSkipZero) {
  AddRootHour("u1", "2019-06-01 03:00:00", {{"min_bitrate_up", 500}, {"max_bitrate_up", 900}});
  AddRootHour("u1", "2019-06-01 04:00:00", {{"min_bitrate_down", 70}, {"max_bitrate_down", 80}});
  auto s = StartReady();
  auto d = s->Get(Daily("root", "2019-06-01", "2019-06-01", 0));
  auto sum = s->Get(Sum("root", "2019-06-01", "2019-06-01", 0));
  auto t = s->Get("/zerin/api/v1/stat/root/total");
  for (const auto* j : {&d.json["zerin_data_list"][0], &sum.json["zerin_data"], &t.json["zerin_data"]}) {
    EXPECT_EQ(Fig(*j, "min_bitrate_up"), 500) << j->dump();
    EXPECT_EQ(Fig(*j, "min_bitrate_down"), 70) << j->dump();
    EXPECT_EQ(Fig(*j, "max_bitrate_up"), 900);
  }
}

// Catches totals with the wrong first or last hour, and a user without
// rows answered otherwise than zeros and empty texts.
TEST_F(FiguresTest, Totals) {
  AddRootHour("u1", "2019-06-01 03:00:00", {{"traffic_up", 1}, {"task_cnt_up", 2}});
  AddRootHour("u1", "2020-01-05 22:00:00", {{"traffic_up", 10}});
  auto s = StartReady();
  auto a = s->Get("/zerin/api/v1/stat/root/total");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["dt_start"], "2019-06-01 03:00:00");
  EXPECT_EQ(a.json["dt_end"], "2020-01-05 22:00:00");
  EXPECT_EQ(Fig(a.json["zerin_data"], "traffic_up"), 11);
  EXPECT_EQ(Fig(a.json["zerin_data"], "task_cnt_up"), 2);
  auto none = s->Get("/zerin/api/v1/stat/user/total", "u7_x");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.json["dt_start"], "");
  EXPECT_EQ(none.json["dt_end"], "");
  EXPECT_EQ(Fig(none.json["zerin_data"], "traffic_up"), 0);
  EXPECT_TRUE(cache().Exists("ab_ut__u7").value_or(false));
}

// Catches wrong keys or expiries, answers not taken from the cache, empty
// lists cached, and one key for two time zones.
TEST_F(FiguresTest, Cache) {
  AddRootHour("u1", "2019-06-03 03:00:00", {{"traffic_up", 1}});
  auto s = StartReady();
  auto ttl = [&](const std::string& key) {
    auto r = cache().Command({"TTL", key});
    return r.ok() ? r->integer() : -100;
  };
  auto first = s->Get(Daily("root", "2019-06-01", "2019-06-07", -8));
  ASSERT_EQ(first.status, 200);
  int64_t t = ttl("ab_rd__2019-06-01_2019-06-08_u1_-8");
  EXPECT_GT(t, 590);
  EXPECT_LE(t, 600);
  (void)s->Get("/zerin/api/v1/stat/root/total");
  EXPECT_GT(ttl("ab_rt__u1"), 590);
  // A row changed meanwhile does not show.
  auto upd = reportDb().Exec("UPDATE cr_data_by_root_user_hour SET traffic_up = 99");
  ASSERT_TRUE(upd.ok());
  EXPECT_EQ(s->Get(Daily("root", "2019-06-01", "2019-06-07", -8)).body, first.body);
  EXPECT_EQ(Fig(s->Get("/zerin/api/v1/stat/root/total").json["zerin_data"], "traffic_up"), 1);
  // Another zone, another key.
  EXPECT_EQ(Fig(s->Get(Daily("root", "2019-06-01", "2019-06-07", -7)).json["zerin_data_list"][2], "traffic_up"), 99);
  EXPECT_GT(ttl("ab_rd__2019-06-01_2019-06-08_u1_-7"), 0);
  // Empty lists are not cached; all-zero sums are.
  (void)s->Get(Daily("root", "2018-01-01", "2018-01-02", 0));
  EXPECT_EQ(ttl("ab_rd__2018-01-01_2018-01-03_u1_0"), -2);
  auto zero = s->Get(Sum("root", "2018-01-01", "2018-01-02", 0));
  EXPECT_EQ(Fig(zero.json["zerin_data"], "traffic_up"), 0);
  EXPECT_GT(ttl("ab_rs__2018-01-01_2018-01-03_u1_0"), 590);
  // A value of another shape is a miss, not an answer.
  ASSERT_TRUE(cache().Set("ab_rs__2019-06-01_2019-06-08_u1_0", "{\"x\":1}").ok());
  EXPECT_EQ(Fig(s->Get(Sum("root", "2019-06-01", "2019-06-07", 0)).json["zerin_data"], "traffic_up"), 99);
}

// Catches a cached answer parsed and written again (its bytes changed), a
// stored value that is not the answered text, and a value stored in
// another form (keys sorted, as an earlier release stored it) answered as
// it is instead of counting as a miss.
TEST_F(FiguresTest, CachedAnswersAreTheStoredText) {
  AddRootHour("u1", "2019-06-03 03:00:00", {{"traffic_up", 1}, {"period_up", 7}});
  auto s = StartReady();
  const struct {
    std::string target, key, head, tail;
  } cases[] = {
      {Daily("root", "2019-06-01", "2019-06-07", 0), "ab_rd__2019-06-01_2019-06-08_u1_0",
       R"({"error":0,"zerin_data_list":)", "}"},
      {Sum("root", "2019-06-01", "2019-06-07", 0), "ab_rs__2019-06-01_2019-06-08_u1_0", R"({"error":0,"zerin_data":)",
       "}"},
      {"/zerin/api/v1/stat/root/total", "ab_rt__u1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto first = s->Get(c.target);
    ASSERT_EQ(first.status, 200) << first.body;
    auto stored = cache().Get(c.key);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_EQ(c.head + **stored + c.tail, first.body);
    EXPECT_EQ(s->Get(c.target).body, first.body);
    // Answered as it is stored: a blank the service would never write
    // stays in the answer.
    std::string marked = **stored;
    const std::string figure = "\"period_up\":7";
    const size_t at = marked.find(figure);
    ASSERT_NE(at, std::string::npos) << marked;
    marked.replace(at, figure.size(), "\"period_up\": 8");
    ASSERT_TRUE(cache().Set(c.key, marked).ok());
    EXPECT_EQ(s->Get(c.target).body, c.head + marked + c.tail);
    // The same figures with sorted keys count as a miss and are stored
    // anew in the answered form.
    ASSERT_TRUE(cache().Set(c.key, nlohmann::json::parse(**stored).dump()).ok());
    EXPECT_EQ(s->Get(c.target).body, first.body);
    auto again = cache().Get(c.key);
    ASSERT_TRUE(again.ok() && again->has_value());
    EXPECT_EQ(**again, **stored);
  }
}

// Catches a failed query answered as figures or cached.
TEST_F(FiguresTest, FailedQuery) {
  auto s = StartReady();
  ASSERT_TRUE(reportDb().Exec("RENAME TABLE cr_data_by_root_user_hour TO gone").ok());
  for (const std::string& q : {Daily("root", "2019-06-01", "2019-06-07", 0), Sum("root", "2019-06-01", "2019-06-07", 0),
                               std::string("/zerin/api/v1/stat/root/total")}) {
    auto a = s->Get(q);
    EXPECT_EQ(a.status, 500) << q;
    EXPECT_EQ(a.body, R"({"error":199})");
  }
  auto keys = cache().Keys("*");
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty()) << keys->front();
  EXPECT_EQ(s->Get("/index.html").status, 200);
}

// Catches answers lost when the cache is down.
TEST_F(FiguresTest, RedisDown) {
  testing_util::TempDir rdir;
  e2e::PrivateRedis redis(rdir.path());
  ASSERT_TRUE(redis.Start().ok());
  Profile p = DefaultProfile();
  SetKey(p, "redis", "url", redis.Url(0));
  WriteProfile(p);
  AddRootHour("u1", "2019-06-01 03:00:00", {{"traffic_up", 6}});
  auto s = StartReady();
  redis.Kill();
  auto a = s->Get(Sum("root", "2019-06-01", "2019-06-01", 0));
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Fig(a.json["zerin_data"], "traffic_up"), 6);
  EXPECT_EQ(s->Get(Daily("root", "2019-06-01", "2019-06-01", 0)).json["zerin_data_list"].size(), 1u);
}

// Catches projects answered to callers outside them.
TEST_F(FiguresTest, ProjectScope) {
  AddProject("p1", "c1", "creator");
  AddUser("creator", "c1", 1);
  AddUser("member", "c1", 1);
  AddMember("p1", "member", 3);
  AddUser("admin", "c1", 2);
  AddUser("owner", "c1", 3);
  AddUser("stranger", "c1", 1);
  AddUser("other", "c2", 2);
  AddProjectHour("p1", "member", "2019-06-01 03:00:00", {{"traffic_up", 5}});
  auto s = StartReady();
  struct Case {
    std::string user;
    bool sees;
  } cases[] = {{"member", true},    {"creator", true}, {"admin", true},  {"owner", true},
               {"stranger", false}, {"other", false},  {"nobody", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    for (const std::string& q : {Daily("project", "2019-06-01", "2019-06-01", 0, "&project_id=p1"),
                                 Sum("project", "2019-06-01", "2019-06-01", 0, "&project_id=p1"),
                                 std::string("/zerin/api/v1/stat/project/total?project_id=p1")}) {
      auto a = s->Get(q, c.user + "_tok");
      if (c.sees) {
        EXPECT_EQ(a.status, 200) << q << a.body;
      } else {
        EXPECT_EQ(a.body, R"({"error":101})") << q;
        EXPECT_EQ(a.status, 400);
      }
    }
  }
  auto a = s->Get(Sum("project", "2019-06-01", "2019-06-01", 0, "&project_id=p1"), "admin_tok");
  EXPECT_EQ(Fig(a.json["zerin_data"], "traffic_up"), 5);
}

// Catches an unbounded day filling, and the bound cutting a range it allows.
TEST_F(FiguresTest, RangeBound) {
  auto s = StartReady();
  // 2019-01-01 + 3660 days = 2029-01-08 (three leap days between).
  auto ok = s->Get(Daily("root", "2019-01-01", "2029-01-08", 0));
  ASSERT_EQ(ok.status, 200) << ok.body.substr(0, 200);
  EXPECT_EQ(ok.json["zerin_data_list"].size(), 3661u);
  for (std::string family : {"root", "user", "project"}) {
    auto refused = s->Get(Daily(family, "2019-01-01", "2029-01-09", 0, "&project_id=p1"));
    EXPECT_EQ(refused.body, R"({"error":158})") << family;
  }
  // Sums fill nothing and take any range.
  EXPECT_EQ(s->Get(Sum("root", "0001-01-01", "9999-12-31", 0)).status, 200);
}

}  // namespace
}  // namespace abacus::testing
