// Starting the external scheduler from its profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_schedule/tests/sched_fixture.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace node_schedule::testing {
namespace {

class NodeScheduleStartupTest : public NodeScheduleTest {
 protected:
  std::string redisUrl() const {
    auto a = testing_util::RedisAddr();
    return "redis://" + a.host + ":" + std::to_string(a.port);
  }
  std::string logConfig() {
    return dir_.Write("log.xml", "<logger level=\"info\"><file path=\"" + dir_.File("exschd.log") + "\"/></logger>");
  }
  std::string profile(const std::string& main, const std::string& redis, const std::string& db) {
    return dir_.Write("exschd.ini", main + redis + db);
  }
  Options options() {
    Options o;
    o.start_timers = false;
    o.redis_db = redis_db_.index();
    return o;
  }
  testing_util::TempDir dir_;
};

// Catches a profile read wrongly, defaults that differ from the documented
// ones, a logger not set up from its file, and a Redis pool on another
// database than the one asked for.
TEST_F(NodeScheduleStartupTest, StartsFromItsProfile) {
  const std::string path = profile(
      "[sch_main]\nlog_file = " + logConfig() + "\nemail_list_alert = a@x.org\nurl_alert = http://127.0.0.1:1/alert\n",
      "[sch_redis]\nurl = " + redisUrl() + "\n", "[sch_db_zone]\nurl = " + Dsn() + "\n");
  auto p = ReadProfile(path);
  ASSERT_TRUE(p.ok()) << p.status().ToString();
  EXPECT_EQ(p->email_list_alert, "a@x.org");
  EXPECT_EQ(p->redis_max_idles, 3);
  EXPECT_EQ(p->redis_idle_timeout, 240);
  EXPECT_EQ(p->db_max_life_time, 300);
  EXPECT_EQ(p->db_max_open_conns, 1000);
  EXPECT_EQ(p->db_max_idle_conns, 20);

  auto s = NodeSchedule::InitA(path, options());
  ASSERT_TRUE(s.ok()) << s.status().ToString();
  AddNode("n1", 1, 1, "2024-01-01 00:00:00");
  auto list = (*s)->GetNodeList();
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].create_at, 1704067200);
  auto cached = redis().Exists("ns_ndl_");  // on the test's database
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE(*cached);
  OSVIK_LOGF((*s)->log(), osvik::log::kInfo, "hello from the scheduler\n");
  OSVIK_LOGF((*s)->log(), osvik::log::kDebug, "filtered out\n");
  (*s)->log().Flush();
  const std::string written = testing_util::TempDir::Read(dir_.File("exschd.log"));
  EXPECT_NE(written.find("hello from the scheduler"), std::string::npos);
  EXPECT_EQ(written.find("filtered out"), std::string::npos);
}

// Catches a scheduler that starts without what it needs, so that the zone
// would run with a choice that can never succeed.
TEST_F(NodeScheduleStartupTest, RefusesAnIncompleteProfile) {
  const std::string main = "[sch_main]\nlog_file = " + logConfig() + "\n";
  const std::string redis = "[sch_redis]\nurl = " + redisUrl() + "\n";
  const std::string db = "[sch_db_zone]\nurl = " + Dsn() + "\n";
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no sch_redis", main + db},
      {"no sch_db_zone", main + redis},
      {"no sch_main", redis + db},
      {"empty redis url", main + "[sch_redis]\n" + db},
      {"empty db url", main + redis + "[sch_db_zone]\nurl =\n"},
      {"no log file", "[sch_main]\n" + redis + db},
      {"redis unreachable", main + "[sch_redis]\nurl = redis://127.0.0.1:1\n" + db},
      {"database unusable", main + redis + "[sch_db_zone]\nurl = nobody@unix(/nowhere)/zone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(NodeSchedule::InitA(dir_.Write("bad.ini", c.text), options()).ok());
  }
  EXPECT_FALSE(NodeSchedule::InitA(dir_.File("missing.ini"), options()).ok());
}

}  // namespace
}  // namespace node_schedule::testing
