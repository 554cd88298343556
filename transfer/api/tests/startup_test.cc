// The transfer program's start-up as a process: configuration files and
// their order, required sections, modes, the code name, table sync, the
// masked start-up log lines and the separate internal listener.
#include <gtest/gtest.h>

#include "testing/env.h"
#include "transfer/api/tests/transfer_harness.h"

namespace transfer::api::testing {
namespace {

using TransferStartupTest = TransferProcessTest;

// Catches: a missing profile.ini that is not reported with its path, or that
// still lets ./config.ini alone configure the service.
TEST_F(TransferStartupTest, MissingProfileStopsWithStatus2) {
  ProvisionManaged();
  confDir().Write("work/config.ini", ProfileText());
  EXPECT_EQ(RunToExit(), 2);
  EXPECT_NE(Log().find("No such file or directory: " + confDir().File("profile.ini")), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Start transfer"), std::string::npos) << "logging was set up before the failure";
}

struct BadConfig {
  const char* name;
  std::string (*edit)(std::string);
  int status;
  const char* text;
};

std::string replaceOnce(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Catches: a section that is only checked when one of its keys is used, an
// invalid mode accepted case-insensitively, and the wrong exit status for
// configuration versus application failures.
TEST_F(TransferStartupTest, BadConfigurationsStopWithTheirStatusAndText) {
  ProvisionManaged();
  const BadConfig cases[] = {
      {"no syslog section", [](std::string s) { return replaceOnce(s, "[log.syslog]\n", ""); }, 2,
       "section 'log.syslog' does not exist"},
      {"no log section", [](std::string s) { return replaceOnce(s, "[log]\nlevel = 7\n", ""); }, 2,
       "section 'log' does not exist"},
      {"syslog without tag",
       [](std::string s) { return replaceOnce(s, "[log.syslog]\n", "[log.syslog]\nenable = true\nfacility = 1\n"); }, 2,
       "no tag defines in syslog"},
      {"no api section", [](std::string s) { return replaceOnce(s, "[api]\n", "[other]\n"); }, 1,
       "section 'api' does not exist"},
      {"no rpc section", [](std::string s) { return replaceOnce(s, "[rpc]\n", "[other]\n"); }, 1,
       "section 'rpc' does not exist"},
      {"mode in capitals", [](std::string s) { return replaceOnce(s, "mode = saas", "mode = SaaS"); }, 1,
       "[mode] invalid mode string: 'SaaS'"},
      {"unknown driver", [](std::string s) { return replaceOnce(s, "driver = mysql", "driver = oracle"); }, 1,
       "unknown driver"},
      {"thread count not a number", [](std::string s) { return replaceOnce(s, "[api]\n", "[api]\nthreads = lots\n"); },
       1, "[api] threads: 'lots' is not a thread count"},
      {"negative internal thread count",
       [](std::string s) { return replaceOnce(s, "[api]\n", "[api]\ninternal_threads = -4\n"); }, 1,
       "[api] internal_threads: '-4' is not a thread count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    confDir().Write("profile.ini", c.edit(ProfileText()));
    EXPECT_EQ(RunToExit(), c.status);
    EXPECT_NE(Log().find(c.text), std::string::npos) << Log();
  }
}

// Catches: serving without a code name (no row, or an empty one).
TEST_F(TransferStartupTest, EmptyManagerCodeStopsStartUp) {
  ProvisionManaged("");
  WriteProfile();
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(Log().find("ManageCenter code should not be empty!"), std::string::npos) << Log();
  ASSERT_TRUE(db().Exec("DELETE FROM `server_config`").ok());
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(Log().find("ManageCenter code should not be empty!"), std::string::npos) << Log();
}

// Catches: passwords of the Redis URL or the database source in the log.
TEST_F(TransferStartupTest, StartUpLinesMaskPasswords) {
  ProvisionManaged();
  auto addr = testing_util::RedisAddr();
  WriteProfile("[redis]\nurl = redis://:hunter2redis@" + addr.host + ":" + std::to_string(addr.port) + "/1\n");
  EXPECT_EQ(RunToExit(), 1);  // the server wants no password: the dial fails after the line
  EXPECT_NE(Log().find("[init redis] url:'redis://:***@"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("hunter2redis"), std::string::npos) << Log();

  WriteProfile();
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string log = Log();
  EXPECT_NE(log.find("[init DB] url:'mysql " + testing_util::MysqlUser() + ":***@tcp("), std::string::npos) << log;
  if (!testing_util::MysqlPassword().empty()) {
    EXPECT_EQ(log.find(testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@"), std::string::npos);
  }
  EXPECT_NE(log.find("[init manage center codename]: 'mc-under-test'"), std::string::npos) << log;
  // The tables are there.
  for (const char* table : {"package", "file", "package_job", "file_job", "task", "log_op", "archive_package"}) {
    auto r = db().Query("SELECT COUNT(*) AS n FROM `" + std::string(table) + "`");
    EXPECT_TRUE(r.ok()) << table << ": " << r.status().ToString();
  }
}

// Catches: a listener that cannot bind reported as a start-up failure
// (status 1) or not at all, and Redis being optional.
TEST_F(TransferStartupTest, UnusableServersAndAddresses) {
  ProvisionManaged();
  WriteProfile("[api]\naddr = 127.0.0.1:" + std::to_string(manage_.port()) + "\n");
  EXPECT_EQ(RunToExit(), 0);
  EXPECT_NE(Log().find("cannot listen on 127.0.0.1:" + std::to_string(manage_.port())), std::string::npos) << Log();
  WriteProfile("[redis]\nurl = redis://127.0.0.1:" + std::to_string(zone_.port()) + "/1\n");
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(Log().find("EMERG"), std::string::npos) << Log();
}

// Catches: a later file not overriding an earlier one key by key.
TEST_F(TransferStartupTest, LaterFilesOverrideEarlierOnes) {
  ProvisionManaged();
  confDir().Write("profile.ini", replaceOnce(ProfileText(), "mode = saas", "mode = bogus-profile"));
  confDir().Write("config.ini", "[global]\nmode = express\n[api]\nthreads = 3\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  // Each listener's pool is a setting; an absent key keeps its default.
  EXPECT_NE(Log().find("[api] threads:3 internal_threads:16"), std::string::npos) << Log();
  StopTransfer();
  // ./config.ini wins over both.
  confDir().Write("work/config.ini", "[global]\nmode = bogus-local\n");
  EXPECT_EQ(RunToExit(), 1);
  EXPECT_NE(Log().find("invalid mode string: 'bogus-local'"), std::string::npos) << Log();
}

// Catches: the internal group reachable on the public listener.
TEST_F(TransferStartupTest, InternalGroupOnlyOnItsOwnListener) {
  ProvisionManaged();
  WriteProfile();
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  auto pub = Call("GET", "/transfer_private/api/v1/check_exist_transmission_package_by_project/p1");
  EXPECT_EQ(pub.status, 404);
  auto in = CallInternal("GET", "/transfer_private/api/v1/check_exist_transmission_package_by_project/p1");
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(in.body, "false");
  auto client_route = CallInternal("POST", "/zerin/api/v1/transfer_error", "{}");
  EXPECT_EQ(client_route.status, 404);
  // The access log goes to standard output.
  EXPECT_NE(testing_util::TempDir::Read(confDir().File("stdout.log")).find("check_exist_transmission"),
            std::string::npos);
}

}  // namespace
}  // namespace transfer::api::testing
