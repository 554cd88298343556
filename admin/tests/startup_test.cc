// The admin program as a process: the profiles that stop it with their
// exit status and text, the Redis database it really uses, its pipeline
// over HTTP, its listener and its shutdown.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"

namespace admin::testing {
namespace {

std::string withoutSyslogSection(std::string profile) {
  const std::string section = "[log.syslog]\nenable = false\n";
  profile.erase(profile.find(section), section.size());
  return profile;
}

// Catches: a stopping setting that lets the program start, or stops it
// with another status or without the text the operator looks for.
TEST_F(AdminProcessTest, ProfilesThatStopStartUp) {
  struct Row {
    const char* name;
    std::optional<std::string> profile;  // nullopt: no file at all
    std::string text;
  };
  const Row rows[] = {
      {"missing profile", std::nullopt, "No such file or directory"},
      {"no syslog section", withoutSyslogSection(ProfileText()), "log.syslog"},
      {"syslog without tag", ProfileText("[log.syslog]\nenable = On\nfacility = 16\n"), "no tag defines in syslog"},
      {"empty manager_url", ProfileText("[rpc]\nmanager_url =\n"), "manaer_url is empty!\n"},
      {"show_sql tRUE", ProfileText("[db_admin]\nshow_sql = tRUE\n"), "'tRUE' is not a boolean"},
      {"salt of 31 characters", ProfileText("[password]\nsalt = 0123456789abcdef0123456789abcde\n"), "[password] salt"},
      {"database refusing", ProfileText("[db_report]\nurl = nobody:x@tcp(127.0.0.1:1)/none\n"), "DB open error = "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(confDir().File("profile.ini"));
    if (r.profile) WriteProfile(*r.profile);
    EXPECT_EQ(RunToExit(), 2) << Output();
    EXPECT_NE(Output().find(r.text), std::string::npos) << Output();
  }
}

// Catches: another Redis database than 7 used when the URL names one, the
// token check missing from the process, a token of the program's key (the
// system id and the default suffix) refused, and no warning about the
// built-in suffix.
TEST_F(AdminProcessTest, ServesWithTheTokenKeyAndDatabaseSeven) {
  WriteProfile(ProfileText("[log]\nlevel = 7\n"));
  ASSERT_TRUE(Start()) << Output();
  EXPECT_NE(Output().find("[token] key_suffix is not set"), std::string::npos) << Output();
  // Start-up read the server configuration, which caches it in Redis.
  auto keys = redis7().Keys("*");
  ASSERT_TRUE(keys.ok());
  EXPECT_NE(std::find(keys->begin(), keys->end(), "serverconfig"), keys->end());

  EXPECT_EQ(Call("OPTIONS", "/admin/api/v1/zerin/users").status, 204);
  auto no_token = Call("GET", "/admin/api/v1/zerin/users");
  EXPECT_EQ(no_token.status, 401);
  EXPECT_EQ(no_token.body, R"({"errno":101,"errmsg":"No authorization header"})");

  auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
  auto other = Call("GET", "/admin/api/v1/nowhere", {{"Authorization", "Bearer " + Token("1-x", "other!", exp)}});
  EXPECT_EQ(other.status, 401);
  // The key is right; no administrator of that name exists.
  auto right =
      Call("GET", "/admin/api/v1/nowhere", {{"Authorization", "Bearer " + Token("1-x", kDefaultKeySuffix, exp)}});
  EXPECT_EQ(right.body, R"({"errno":101,"errmsg":"unauthorized"})");

  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0) << Output();
  EXPECT_NE(Output().find("\nterminated"), std::string::npos) << Output();
}

// Catches: statements not logged with show_sql, logged without the
// repository's place (or with the database layer's own), or a bound value
// (a name from a token, a new account's e-mail and password hash) written
// into the log.
TEST_F(AdminProcessTest, ShowSqlLogsStatementsWithoutValues) {
  WriteProfile(ProfileText("[db_admin]\nshow_sql = T\n"));
  ASSERT_TRUE(Start()) << Output();
  auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
  auto rsp = Call("GET", "/admin/api/v1/zerin/users",
                  {{"Authorization", "Bearer " + Token("1-secret-name-4f2a", kDefaultKeySuffix, exp)}});
  EXPECT_EQ(rsp.status, 401);
  auto created = CallBody("POST", "/admin/api/v1/superuser",
                          R"({"username":"root","password":"Hidden4f2aPass","email":"hidden.4f2a@example.com"})");
  EXPECT_EQ(created.status, 200) << created.body;
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  std::string out = Output();
  // "<statement> sql <file:line>", the file being the repository's.
  const std::regex by_name(
      R"(SELECT [^\n]*FROM `auth_user`[^\n]*`username` = \?[^\n]* LIMIT 1 sql background_repo\.cc:[0-9]+\n)");
  EXPECT_TRUE(std::regex_search(out, by_name)) << out;
  const std::regex insert(R"(INSERT INTO `auth_user` [^\n]* sql background_repo\.cc:[0-9]+\n)");
  EXPECT_TRUE(std::regex_search(out, insert)) << out;
  EXPECT_EQ(out.find(" sql list_read.h"), std::string::npos) << out;
  EXPECT_EQ(out.find(" sql db.h"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-name-4f2a"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden.4f2a"), std::string::npos) << out;
  EXPECT_EQ(out.find("Hidden4f2aPass"), std::string::npos) << out;
  auto hash = db(testing_util::AdminDb::kAdmin).Query("SELECT `password` FROM `auth_user`");
  ASSERT_TRUE(hash.ok());
  ASSERT_EQ(hash->size(), 1u);
  EXPECT_EQ(out.find((*hash)[0].String(0).value_or("?")), std::string::npos) << out;
}

// Catches: an empty picture directory stopping start-up, and an export
// directory not made.
TEST_F(AdminProcessTest, DirectoriesNeverStopStartUp) {
  WriteProfile(ProfileText("[zerin_manager]\npic_path =\n"));
  ASSERT_TRUE(Start()) << Output();
  EXPECT_NE(Output().find("init Common error,pic_path is empty!"), std::string::npos) << Output();
  EXPECT_FALSE(std::filesystem::exists(confDir().path() + "/report")) << "reportpath is not read";
  Signal(SIGINT);
  EXPECT_EQ(WaitExit(), 0);

  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  EXPECT_TRUE(std::filesystem::is_directory(confDir().path() + "/report"));
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
}

// Catches: a port in use reported as a start-up setting (2) or not at all.
TEST_F(AdminProcessTest, BusyPortExitsOne) {
  int fd = OccupyPort();
  ASSERT_GE(fd, 0);
  WriteProfile(ProfileText());
  EXPECT_EQ(RunToExit(), 1) << Output();
  ::close(fd);
}

}  // namespace
}  // namespace admin::testing
