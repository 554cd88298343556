// The company program as a process: the profiles that stop it with their
// exit status and text, those that do not, the Redis database it really
// uses, the token key, its listener and its shutdown.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

std::string without(std::string profile, const std::string& part) {
  size_t at = profile.find(part);
  if (at != std::string::npos) profile.erase(at, part.size());
  return profile;
}

// Catches: a stopping setting that lets the program start, or stops it
// with another status or without the text the operator looks for.
TEST_F(CompanyProcessTest, ProfilesThatStopStartUp) {
  struct Row {
    const char* name;
    std::optional<std::string> profile;  // nullopt: no file at all
    std::string text;
  };
  const std::string base = ProfileText();
  const Row rows[] = {
      {"missing profile", std::nullopt, "No such file or directory"},
      {"no log section", without(base, "[log]\nlevel = 7\n"), "section 'log' not found"},
      {"no syslog section", without(base, "[log.syslog]\nenable = false\n"), "log.syslog"},
      {"no http section", without(base, "[http]\n"), "Init http error = "},
      {"no rpc section", without(base, "[rpc]\n"), "section 'rpc' not found"},
      {"no db_report section", without(base, "[db_report]\n"), "Init db error = "},
      {"no redis section", without(base, "[redis]\n"), "Init redis error = "},
      {"syslog facility not an integer", ProfileText("[log.syslog]\nenable = yes\nfacility = x\ntag = t\n"),
       "facility"},
      {"syslog without tag", ProfileText("[log.syslog]\nenable = On\nfacility = 16\n"), "no tag defines in syslog"},
      {"empty addr", ProfileText("[http]\naddr =\n"), "init http addr is empty!"},
      {"empty manager_url", ProfileText("[rpc]\nmanager_url =\n"), "manaer_url is empty!\n"},
      {"empty transfer_url", ProfileText("[rpc]\ntransfer_url =\n"), "transfer_url is empty!\n"},
      {"show_sql missing", without(base, "show_sql = false\n"), "Init db error = "},
      {"show_sql tRUE", ProfileText("[db_admin]\nshow_sql = tRUE\n"), "'tRUE' is not a boolean"},
      {"database refusing", ProfileText("[db_report]\nurl = nobody:x@tcp(127.0.0.1:1)/none\n"), "DB open error = "},
      {"driver not mysql", ProfileText("[db_log]\ndriver = sqlite3\n"), "unknown driver 'sqlite3'"},
      {"empty redis url", ProfileText("[redis]\nurl =\n"), "redis url is empty!\n"},
      {"max_idles not an integer", ProfileText("[redis]\nmax_idles = 4x\n"), "Init redis error = "},
      {"salt refused", ProfileText("[password]\nsalt = 0123456789abcdef0123456789abcde\n"), "[password] salt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(confDir().File("profile.ini"));
    if (r.profile) WriteProfile(*r.profile);
    EXPECT_EQ(RunToExit(), 2) << Output();
    EXPECT_NE(Output().find(r.text), std::string::npos) << Output();
  }
}

// Catches: the server configuration not read before serving (a missing
// table must stop start-up with 2).
TEST_F(CompanyProcessTest, UnreadableServerConfigStopsStartUp) {
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin).Exec("DROP TABLE `server_config`").ok());
  WriteProfile(ProfileText());
  EXPECT_EQ(RunToExit(), 2) << Output();
  EXPECT_NE(Output().find("server_config"), std::string::npos) << Output();
}

// Catches: another Redis database than 7 used when the URL names 3, the
// chain missing from the process, a token of the program's key refused or
// one of another suffix (the admin program's) accepted, no warning about
// the built-in suffix, and a signal not ending the program with 0 and the
// signal's name after an empty line.
TEST_F(CompanyProcessTest, ServesWithTheTokenKeyAndDatabaseSeven) {
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  EXPECT_NE(Output().find("[token] key_suffix is not set"), std::string::npos) << Output();
  auto keys = redis7().Keys("*");
  ASSERT_TRUE(keys.ok());
  EXPECT_NE(std::find(keys->begin(), keys->end(), "serverconfig"), keys->end());

  const std::string v1 = "/zerin_admin/api/v1";
  EXPECT_EQ(Call("OPTIONS", v1 + "/zerin/users").status, 204);
  EXPECT_EQ(Call("GET", v1 + "/zerin/users").body, R"({"errno":101,"errmsg":"No authorization header"})");
  auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
  for (const char* suffix : {"zAdm1n", "other!!!"}) {
    SCOPED_TRACE(suffix);
    auto other = Call("GET", v1 + "/zerin/users", {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u1", suffix, exp)}});
    EXPECT_EQ(other.body, R"({"errno":101,"errmsg":"signature is invalid"})");
  }
  // The key is right: the check goes on to the user lookup, which knows
  // no user "u1".
  auto right = Call("GET", v1 + "/zerin/users", {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u1", kKeySuffix, exp)}});
  EXPECT_EQ(right.body, R"({"errno":101,"errmsg":"unauthorized"})");

  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0) << Output();
  EXPECT_NE(Output().find("\nterminated"), std::string::npos) << Output();
}

// Catches: the token check's caller and company steps not wired to the
// administration domain (every checked request was answered 500 / 100),
// and a caller of an expired company let through.
TEST_F(CompanyProcessTest, TokenCheckReadsTheCallerAndTheCompany) {
  namespace rows = infras::repos::rows;
  platform::db::Db& zerin = db(testing_util::AdminDb::kZerin);
  rows::Company(zerin, "c1", "Live Co");
  rows::Company(zerin, "c2", "Gone Co");
  rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00' WHERE id = 'c1'");
  rows::Sql(zerin, "UPDATE company SET expired_at = '2000-01-01 00:00:00' WHERE id = 'c2'");
  rows::User(zerin, "u1", "alice", "c1", "", 2);
  rows::User(zerin, "u2", "bob", "c2", "", 2);
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
  const std::string users = "/zerin_admin/api/v1/zerin/users";
  // Every check passes: the list handler runs and fails only on the
  // management service, unreachable here, when it asks for online states.
  auto live = Call("GET", users, {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u1", kKeySuffix, exp)}});
  auto listed = nlohmann::json::parse(live.body, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << live.body;
  EXPECT_EQ(live.status, 500) << live.body;
  EXPECT_EQ(listed.value("errno", 0), 100) << live.body;
  auto gone = Call("GET", users, {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u2", kKeySuffix, exp)}});
  auto body = nlohmann::json::parse(gone.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << gone.body;
  EXPECT_EQ(body.value("errno", 0), 292) << gone.body;
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0) << Output();
}

// Catches: [token] key_suffix not read (earlier tokens still accepted
// after it changed), and the warning given when it is set.
TEST_F(CompanyProcessTest, KeySuffixSettingReplacesTheBuiltInOne) {
  WriteProfile(ProfileText("[token]\nkey_suffix = 9f8e7d6c5b4a39281706f5e4d3c2b1a0\n"));
  ASSERT_TRUE(Start()) << Output();
  EXPECT_EQ(Output().find("[token] key_suffix is not set"), std::string::npos) << Output();
  auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
  const std::string users = "/zerin_admin/api/v1/zerin/users";
  auto old = Call("GET", users, {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u1", kKeySuffix, exp)}});
  EXPECT_EQ(old.body, R"({"errno":101,"errmsg":"signature is invalid"})");
  auto now =
      Call("GET", users, {{"X-ZERIN-ADMIN-AUTH", "Bearer " + Token("u1", "9f8e7d6c5b4a39281706f5e4d3c2b1a0", exp)}});
  EXPECT_EQ(now.body, R"({"errno":101,"errmsg":"unauthorized"})") << "the user lookup (no user u1) was not reached";
  Signal(SIGINT);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_NE(Output().find("\ninterrupt"), std::string::npos) << Output();
}

// Catches: an empty system id not filled with a version-4 UUID and
// stored, statements not logged with show_sql, and a bound value (here
// the new id) written into the log.
TEST_F(CompanyProcessTest, EmptySystemIdIsStoredAndShowSqlHidesValues) {
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin).Exec("UPDATE `server_config` SET `system_id` = ''").ok());
  WriteProfile(ProfileText("[db_zerin]\nshow_sql = y\n"));
  ASSERT_TRUE(Start()) << Output();
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  auto rows = db(testing_util::AdminDb::kZerin).Query("SELECT `system_id` FROM `server_config`");
  ASSERT_TRUE(rows.ok() && rows->size() == 1);
  std::string id = (*rows)[0].String(0).value_or("");
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  std::string out = Output();
  EXPECT_NE(out.find("UPDATE `server_config` SET `system_id` = ? WHERE `id` = ?"), std::string::npos) << out;
  // Each statement ends with the kind and the repository line that ran it.
  EXPECT_NE(out.find("IS NULL) sql settings_repos.cc:"), std::string::npos) << out;
  EXPECT_EQ(out.find(id), std::string::npos) << out;
}

// Catches: an empty picture or report directory stopping start-up, an
// export directory not made, and one that cannot be made stopping it.
TEST_F(CompanyProcessTest, DirectoriesNeverStopStartUp) {
  struct Row {
    const char* name;
    std::string extra;
    std::string log;
  };
  std::string file = confDir().File("plain-file");
  { std::ofstream(file) << "x"; }
  const Row rows[] = {
      {"empty pic_path", "[zerin_manager]\npic_path =\n", "init Common error,pic_path is empty!"},
      {"empty reportpath", "[static_path]\nreportpath =\n", "reportpath is empty!"},
      {"export directory under a file", "[static_path]\nreportpath = " + file + "/report\n",
       "init Common err = create"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WriteProfile(ProfileText(r.extra));
    ASSERT_TRUE(Start()) << Output();
    EXPECT_NE(Output().find(r.log), std::string::npos) << Output();
    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
  }
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  EXPECT_TRUE(std::filesystem::is_directory(confDir().path() + "/report"));
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
}

// Catches: a syslog daemon that cannot be reached stopping start-up, or
// its reason not shown on standard error.
TEST_F(CompanyProcessTest, UnreachableSyslogOnlyWarns) {
  WriteProfile(ProfileText("[log.syslog]\nenable = 1\nnetwork = unixgram\naddr = " + confDir().path() +
                           "/no-such-socket\nfacility = 0x10\ntag = company\n"));
  ASSERT_TRUE(Start()) << Output();
  EXPECT_NE(Output().find("no-such-socket"), std::string::npos) << Output();
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
}

// Catches: a port in use reported as a start-up setting (2) or not at all.
TEST_F(CompanyProcessTest, BusyPortExitsOne) {
  int fd = OccupyPort();
  ASSERT_GE(fd, 0);
  WriteProfile(ProfileText());
  EXPECT_EQ(RunToExit(), 1) << Output();
  ::close(fd);
}

}  // namespace
}  // namespace company::testing
