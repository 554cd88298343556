// Two company programs on one set of databases, started together on an
// empty system id: one id is stored, and a token either of them issues
// passes the other's check.
#include <signal.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/jwt/jwt.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace company::testing {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Catches: each instance filling the empty system id with a UUID of its
// own (their tokens then fail each other's signature check), and a
// renewed token that only the issuing instance accepts.
TEST_F(CompanyProcessTest, TwoInstancesAcceptEachOthersTokens) {
  namespace rows = infras::repos::rows;
  platform::db::Db& zerin = db(testing_util::AdminDb::kZerin);
  ASSERT_TRUE(zerin.Exec("UPDATE `server_config` SET `system_id` = ''").ok());
  rows::Company(zerin, "c1", "Live Co");
  rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00' WHERE id = 'c1'");
  rows::User(zerin, "u1", "alice", "c1", "", 2);

  // The second instance: the same profile on another port, in a
  // configuration directory of its own.
  testing_util::TempDir second_dir;
  const int second_port = testing_util::FreeLoopbackPort();
  const std::string profile = ProfileText();
  WriteProfile(profile);
  std::ofstream(second_dir.File("profile.ini"))
      << replaced(profile, "127.0.0.1:" + std::to_string(port()), "127.0.0.1:" + std::to_string(second_port));
  testing_util::ChildProcess second({Binary(), "--conf-dir", second_dir.path()}, second_dir.path(),
                                    second_dir.File("program.log"));
  ASSERT_TRUE(Start()) << Output();
  ASSERT_TRUE(second.WaitForOutput("listening on port", std::chrono::seconds(30))) << second.Output();

  auto read = zerin.Query("SELECT `system_id` FROM `server_config` WHERE `id` = 1");
  ASSERT_TRUE(read.ok() && read->size() == 1);
  auto stored = (*read)[0].String(0);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 36u) << *stored;

  // A token with 299 s left gets a fresh one from each instance; the
  // other instance accepts it.
  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", "u1").Set("iat", now - 1501).Set("exp", now + 299);
  auto near_expiry = platform::jwt::SignHs256(c, *stored + kKeySuffix);
  ASSERT_TRUE(near_expiry.ok());
  const std::string path = "/zerin_admin/api/v1/zerin/no_such_route";
  auto call = [&](int port, const std::string& token) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.headers.emplace(AuthHeader(), "Bearer " + token);
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : platform::http::ClientResponse{};
  };
  for (auto [issuer, checker] : {std::pair{port(), second_port}, std::pair{second_port, port()}}) {
    auto renewed = call(issuer, *near_expiry);
    ASSERT_EQ(renewed.status, 404) << renewed.body;
    const std::string fresh = renewed.Header("New_token");
    ASSERT_FALSE(fresh.empty()) << "no renewal from the instance on port " << issuer;
    auto other = call(checker, fresh);
    EXPECT_EQ(other.status, 404) << "the token check refused a token of the other instance: " << other.body;
  }

  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(30)).value_or(-1), 0) << second.Output();
  Signal(SIGTERM);
  EXPECT_EQ(WaitExit(), 0) << Output();
}

}  // namespace
}  // namespace company::testing
