// Real-time traffic on the program as a process: which report hours and
// which log rows count, with rows placed relative to the test's clock;
// the cache, failures and both routes.
#include <ctime>

#include <gtest/gtest.h>

#include "abacus/tests/abacus_fixture.h"
#include "mirel/utils/datetime.h"

namespace abacus::testing {
namespace {

int64_t hourNow() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now - now % 3600;
}
std::string T(int64_t unix) { return mirel::FormatDateTime(unix); }

class RealTimeTest : public AbacusTest {
 protected:
  void SetUp() override {
    AbacusTest::SetUp();
    if (HasFatalFailure()) return;
    h_ = hourNow();
    int64_t today = h_ - h_ % 86400;
    d_ = today - 86400;  // yesterday 00:00, wholly below a fresh status_dt
  }
  // Yesterday at hh:mm:ss.
  int64_t At(int hh, int mm, int ss = 0) const { return d_ + hh * 3600 + mm * 60 + ss; }
  std::string Public(int64_t start, int64_t end) const {
    return "/zerin/api/v1/stat/root/realtime?start_at=" + std::to_string(start) + "&end_at=" + std::to_string(end);
  }
  static std::string Private(std::string start, std::string end) {
    for (auto* t : {&start, &end}) {
      if (auto at = t->find(' '); at != std::string::npos) t->replace(at, 1, "%20");
    }
    return "/abacus_private/api/v1/stat/root/realtime?user_id=r1&start_at=" + start + "&end_at=" + end;
  }
  int64_t h_ = 0, d_ = 0;
};

// Catches hours counted twice or lost at the split: each row's traffic is
// a distinct power of two, so the sum names the rows that counted.
TEST_F(RealTimeTest, SplitBetweenReportAndLog) {
  const int64_t B = 1;
  AddRootHour("r1", T(At(9, 0)), {{"traffic_up", B << 0}});
  AddRootHour("r1", T(At(10, 0)), {{"traffic_up", B << 1}});
  AddRootHour("r1", T(At(11, 0)), {{"traffic_up", B << 2}, {"traffic_down", 7}});
  AddRootHour("r1", T(At(12, 0)), {{"traffic_up", B << 3}});
  AddRootHour("r1", T(At(13, 0)), {{"traffic_up", B << 4}});
  AddRootHour("r1", T(At(0, 0)), {{"traffic_up", B << 5}});
  AddRootHour("r2", T(At(11, 0)), {{"traffic_up", B << 40}});
  AddTaskHour("r1", 1, B << 10, T(At(10, 10)));
  AddTaskHour("r1", 1, B << 11, T(At(10, 40)));
  AddTaskHour("r1", 2, 100, T(At(10, 45)));
  AddTaskHour("r1", 1, B << 12, T(At(11, 30)));
  AddTaskHour("r1", 1, B << 13, T(At(13, 5)));
  AddTaskHour("r1", 1, B << 14, T(At(13, 15)));
  AddTaskHour("r1", 1, B << 15, T(At(0, 20)));
  AddTaskHour("r2", 1, B << 41, T(At(10, 40)));
  // The mend's case around the present: status_dt one hour back.
  AddRootHour("r1", T(h_ - 3 * 3600), {{"traffic_up", B << 20}});
  AddRootHour("r1", T(h_ - 2 * 3600), {{"traffic_up", B << 21}});
  AddRootHour("r1", T(h_ - 1 * 3600), {{"traffic_up", B << 22}});
  AddTaskHour("r1", 1, B << 23, T(h_ - 2 * 3600 - 600));
  AddTaskHour("r1", 1, B << 24, T(h_ - 2 * 3600 + 1800));
  AddTaskHour("r1", 1, B << 25, T(h_ - 3600 + 1800));
  auto s = StartReady();

  struct Case {
    std::string name;
    int64_t status_dt, start, end, up, down;
  };
  const int64_t fresh = h_ - 3600, stale = h_ - 3 * 3600;
  const std::vector<Case> cases = {
      {"fresh 10:30-13:15", fresh, At(10, 30), At(13, 15), (B << 2) + (B << 3) + (B << 11) + (B << 13), 7 + 100},
      {"start on the hour", fresh, At(10, 0), At(13, 15), (B << 2) + (B << 3) + (B << 10) + (B << 11) + (B << 13), 107},
      {"start at midnight", fresh, At(0, 0), At(2, 0), B << 5, 0},
      {"40 minutes, both ends", fresh, At(10, 40), At(11, 20), B << 11, 100},
      {"stale report", stale, At(10, 30), At(13, 15), (B << 11) + (B << 12) + (B << 13) + (B << 14), 100},
      {"report behind the range's end", fresh, h_ - 2 * 3600 - 1800, h_ + 900, (B << 21) + (B << 23) + (B << 25), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetStatus002(T(c.status_dt));
    ASSERT_TRUE(cache().FlushDB().ok());
    auto a = s->Get(Public(c.start, c.end), "r1_x");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Fig(a.json["real_time"], "traffic_up"), c.up) << a.body;
    EXPECT_EQ(Fig(a.json["real_time"], "traffic_down"), c.down);
    EXPECT_EQ(Fig(a.json["real_time"], "size"), 0);
    ASSERT_TRUE(cache().FlushDB().ok());
    auto p = s->GetInternal(Private(T(c.start), T(c.end)));
    EXPECT_EQ(p.body, a.body) << "private route";
  }
}

// Catches a wrong key or expiry, figures not taken from the cache, and
// failures answered as figures or cached.
TEST_F(RealTimeTest, CacheAndFailures) {
  SetStatus002(T(h_ - 3600));
  AddTaskHour("r1", 1, 3, T(At(10, 40)));
  auto s = StartReady();
  const std::string q = Public(At(10, 30), At(10, 50));
  auto first = s->Get(q, "r1_x");
  EXPECT_EQ(Fig(first.json["real_time"], "traffic_up"), 3) << first.body;
  const std::string key = "ab_rr__r1_" + T(At(10, 30)) + "_" + T(At(10, 50));
  auto ttl = cache().Command({"TTL", key});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GT(ttl->integer(), 25);
  EXPECT_LE(ttl->integer(), 30);
  AddTaskHour("r1", 1, 4, T(At(10, 41)));
  EXPECT_EQ(s->Get(q, "r1_x").body, first.body);

  // start_at absent: the start is 1970-01-01 00:00:00.
  (void)s->Get("/zerin/api/v1/stat/root/realtime?end_at=" + std::to_string(At(10, 50)), "r1_x");
  EXPECT_TRUE(cache().Exists("ab_rr__r1_1970-01-01 00:00:00_" + T(At(10, 50))).value_or(false));

  ASSERT_TRUE(cache().FlushDB().ok());
  ASSERT_TRUE(logDb().Exec("RENAME TABLE log_task_hour TO gone").ok());
  auto failed = s->Get(q, "r1_x");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":199})");
  EXPECT_EQ(s->GetInternal(Private(T(At(10, 30)), T(At(10, 50)))).body, R"({"error":199})");
  EXPECT_FALSE(cache().Exists(key).value_or(true));
  ASSERT_TRUE(logDb().Exec("RENAME TABLE gone TO log_task_hour").ok());

  ASSERT_TRUE(reportDb().Exec("DELETE FROM cr_report_status WHERE status_id = '002'").ok());
  auto none = s->Get(q, "r1_x");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, R"({"error":199})");
  EXPECT_NE(s->Log().find("没有找到cr_report_status记录。status_id:002"), std::string::npos);
  EXPECT_TRUE(cache().Keys("*").value_or(std::vector<std::string>{"?"}).empty());
}

// Catches the public route refusing with 400, the private route served
// on the public listener or asking for a caller, and the internal
// listener serving public routes.
TEST_F(RealTimeTest, Routes) {
  auto s = StartReady();
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":0})"});
  auto refused = s->Get(Public(At(10, 30), At(10, 50)), "r1_x");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":101})");
  EXPECT_EQ(s->Get(Private(T(At(10, 30)), T(At(10, 50))), "r1_x").status, 404);
  auto priv = s->GetInternal(Private(T(At(10, 30)), T(At(10, 50))));
  EXPECT_EQ(priv.status, 200) << priv.body;
  EXPECT_NE(s->Log().find("出现未定义鉴权类型。auth type:0"), std::string::npos);
  EXPECT_EQ(auth().RequestsTo("GET", "/auth").size(), 1u);
  EXPECT_EQ(s->GetInternal("/zerin/api/v1/stat/root/daily?dt_start=2020-01-01&dt_end=2020-01-01").status, 404);
  // Times without a date text are taken as the years 1 and 9999.
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":1})"});
  auto far =
      s->Get("/zerin/api/v1/stat/root/realtime?start_at=-9223372036854775807&end_at=9223372036854775807", "r1_x");
  EXPECT_EQ(far.status, 200) << far.body;
  EXPECT_TRUE(cache().Exists("ab_rr__r1_0001-01-01 00:00:00_9999-12-31 23:59:59").value_or(false));
  // Unreadable texts are the zero time.
  auto zero = s->GetInternal("/abacus_private/api/v1/stat/root/realtime?user_id=r1&start_at=x&end_at=y");
  EXPECT_EQ(zero.status, 200) << zero.body;
  EXPECT_TRUE(cache().Exists("ab_rr__r1_0001-01-01 00:00:00_0001-01-01 00:00:00").value_or(false));
}

}  // namespace
}  // namespace abacus::testing
