// Start-up of the zone program: it creates its tables, refuses to run
// without a usable identity or configuration (with a line that says why),
// merges its INI files in order, and then answers the health route.
#include <unistd.h>

#include <string>

#include "testing/env.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using ZoneStartupTest = ZoneProcessTest;

// Catches a zone that needs its tables made by hand, or that serves without
// an identity; the health route must answer without any token.
TEST_F(ZoneStartupTest, CreatesTablesThenNeedsItsIdentity) {
  WriteProfile();
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(ZoneLog().find("[EMERG] model not existed"), std::string::npos) << ZoneLog();
  for (const char* table : {"node", "config", "manage_center"}) {
    auto r = db().Query(std::string("SELECT COUNT(*) AS n FROM `") + table + "`");
    EXPECT_TRUE(r.ok()) << table << ": " << r.status().ToString();
  }

  Provision();
  StartZone();
  auto rsp = Call("GET", "/is_alive");
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(rsp.body, "Success");
  EXPECT_NE(ZoneLog().find("Registered Manage Center: 'mc-admin'"), std::string::npos);
  EXPECT_EQ(ZoneLog().find(kZoneKey), std::string::npos) << "the zone key must never be logged";
  EXPECT_EQ(ZoneLog().find(testing_util::MysqlPassword() + "@"), std::string::npos);
}

// Each case is a set-up the zone must refuse at start-up, with its reason.
TEST_F(ZoneStartupTest, RefusedSetups) {
  Provision(std::nullopt);
  struct Case {
    const char* name;
    std::string zone_content;  // config row "zone"
    std::string extra;         // appended to profile.ini
    const char* expect;        // in the log
  };
  const Case cases[] = {
      {"empty key", R"({"id":"z","key":""})", "", "shorter than 16 bytes"},
      {"short key", R"({"id":"z","key":"0123456789abcde"})", "", "shorter than 16 bytes"},
      {"not json", "zone!", "", "json:"},
      {"bad mode", DefaultZoneContent(), "[global]\nmode = Express\n", "[mode] invalid mode string: 'Express'"},
      {"syslog without tag", DefaultZoneContent(), "[log.syslog]\nenable = true\nfacility = 3\n",
       "no tag defines in syslog"},
      {"redis refuses", DefaultZoneContent(),
       "[redis]\nurl = redis://:wrong-password@" + testing_util::RedisAddr().host + ":" +
           std::to_string(testing_util::RedisAddr().port) + "/1\n",
       "[EMERG]"},
      {"unknown driver", DefaultZoneContent(), "[db]\ndriver = oracle\n", "unknown driver"},
      {"external scheduler without its profile", DefaultZoneContent(), "[global]\nuse_exschd = true\n",
       "[EMERG] ex sched init failed"},
      {"bad trusted proxy", DefaultZoneContent(), "[api]\ntrusted_proxies = proxy.local\n",
       "'proxy.local' is not an IP address"},
      {"thread count not a number", DefaultZoneContent(), "[api]\nthreads = many\n",
       "[api] threads: 'many' is not a thread count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zoneDb().Exec("DELETE FROM `config`").ok());
    ASSERT_TRUE(zoneDb().Exec("INSERT INTO `config` (`name`, `content`) VALUES ('zone', ?)", c.zone_content).ok());
    WriteProfile(c.extra);
    EXPECT_NE(RunToExit(), 0);
    EXPECT_NE(ZoneLog().find(c.expect), std::string::npos) << ZoneLog();
  }

  // No profile at all.
  ASSERT_EQ(::unlink(confDir().File("profile.ini").c_str()), 0);
  EXPECT_NE(RunToExit(), 0);
  EXPECT_NE(ZoneLog().find("profile.ini: No such file or directory"), std::string::npos) << ZoneLog();
}

// Catches the files merged in the wrong order: config.ini beside the
// profile overrides it, and ./config.ini overrides both.
TEST_F(ZoneStartupTest, LaterConfigFilesWin) {
  Provision();
  WriteProfile();
  confDir().Write("config.ini", "[global]\nmode = Express\n");
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(ZoneLog().find("invalid mode string"), std::string::npos);

  confDir().Write("cwd/config.ini", "[global]\nmode = enterprise\n[api]\nthreads = 2\n");
  StartZone();
  EXPECT_EQ(Call("GET", "/is_alive").body, "Success");
  // The worker pool is a setting (the default, 0, sizes it for the machine).
  EXPECT_NE(ZoneLog().find("threads:2 "), std::string::npos) << ZoneLog();
}

}  // namespace
}  // namespace zone::testing
