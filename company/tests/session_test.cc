// The company program's sign-in over HTTP, with the management stand-in:
// sign-in and its failed-login record, captchas, token renewal, sign-out
// and the caller's own password.
#include <signal.h>

#include <ctime>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "mirel/utils/password.h"
#include "testing/captcha_reader.h"
#include "testing/child_process.h"
#include "testing/e2e/private_redis.h"
#include "testing/free_port.h"
#include "testing/manager/stand_in.h"
#include "testing/temp_dir.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr char kSessionV1[] = "/zerin_admin/api/v1";
// SetUp stores the hash of this text for u1, and only the password-change test sends it. Sign-ins
// use "right" instead and still succeed, because the management service judges the password there.
constexpr char kOldPassword[] = "0ld-Passw0rd";

class SessionTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(manager_.Start("{}").ok());
    platform::db::Db& zerin = db(testing_util::AdminDb::kZerin);
    rows::Company(zerin, "c1", "Live Co");
    rows::Company(zerin, "c2", "Gone Co");
    rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00' WHERE id = 'c1'");
    // This date lies in the past, so the users of c2 meet the expiry refusal while those of c1 do
    // not.
    rows::Sql(zerin, "UPDATE company SET expired_at = '2000-01-01 00:00:00' WHERE id = 'c2'");
    // The last argument is the company role, and each user stands for one case: u1 may sign in, u2
    // has too low a role, u3 has no company, u4 and u5 belong to the expired one, and u6 is
    // blacklisted. u5 never signs in; it is there to show that the attempt of u4 blacklists the
    // whole company.
    rows::User(zerin, "u1", "alice", "c1", "", 2);
    rows::User(zerin, "u2", "bob", "c1", "", 1);
    rows::User(zerin, "u3", "carol", "", "", 2);
    rows::User(zerin, "u4", "dave", "c2", "", 3);
    rows::User(zerin, "u5", "erin", "c2", "", 0);
    rows::User(zerin, "u6", "frank", "c1", "", 3);
    rows::Blacklist(zerin, "u6");
    // The password is stored hashed because the program compares the old password with this
    // column. The picture path is expected back in the userinfo of sign-in and renewal.
    ASSERT_TRUE(zerin
                    .Exec("UPDATE `user` SET `password` = ?, `pic_url` = 'p/u1.png' WHERE `user_id` = 'u1'",
                          mirel::Pbkdf2(kOldPassword))
                    .ok());
  }

  // The extra text follows the [rpc] section, so it has to open with a section header of its own,
  // as "[redis]" or "[http]" does below.
  std::string profile(const std::string& extra = "") const {
    return ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n" + extra);
  }
  // Returns void because gtest allows ASSERT_TRUE only in such functions. The profile is written
  // first, as the program is started with it.
  void startProgram(const std::string& extra = "") {
    WriteProfile(profile(extra));
    ASSERT_TRUE(Start()) << Output();
  }

  platform::http::ClientResponse post(const std::string& path, const json& body) {
    return CallBody("POST", std::string(kSessionV1) + path, body.dump());
  }
  // The body is taken by value so that a default password can be added. A password that is present
  // but empty stays as it is, which the table of refusals relies on.
  platform::http::ClientResponse login(json body) {
    if (!body.contains("password")) body["password"] = "right";
    return post("/login", body);
  }
  // Counts the sign-ins that reached the management service. Comparing it before and after a
  // request tells whether the program refused by itself or asked.
  size_t managerLogins() const { return manager_.RequestsTo("POST", "/login").size(); }

  std::string api() const { return "http://127.0.0.1:" + std::to_string(port()) + kSessionV1; }
  // Fetches and solves a new captcha. If that fails, the test is marked failed and goes on with an
  // empty id and empty digits.
  testing_util::SolvedCaptcha captcha() {
    auto c = testing_util::SolveNewCaptcha(api());
    EXPECT_TRUE(c.has_value()) << "no readable captcha";
    return c.value_or(testing_util::SolvedCaptcha{});
  }

  // The token of a successful sign-in of u1.
  std::string signIn() {
    // Sends no captcha, so it works only while no failed-login record asks for one. A failure
    // gives an empty token, which callers check.
    auto rsp = login({{"account", "u1"}});
    EXPECT_EQ(rsp.status, 200) << rsp.body;
    auto j = rsp.JsonBody();
    return j.ok() ? j->value("token", "") : "";
  }
  // Makes the management service refuse its n-th sign-in as a wrong
  // password with the given count.
  void wrongPasswordAt(int n, int64_t err_cnt) {
    manager_.RefuseCallWith("POST", "/login", n, 400,
                            json({{"errno", 202}, {"errmsg", "Password mistake"}, {"err_cnt", err_cnt}}).dump());
  }

  manager::StandIn manager_;
};

// Catches: the account not preferred over the e-mail or either not
// forwarded, the client address not passed on, each refusal before the
// management service answered with the wrong number, an expired company's
// users left off the blacklist, and a non-administrator signed in.
TEST_F(SessionTest, LoginRefusalsAndSuccess) {
  startProgram();
  struct Row {
    const char* name;
    json body;
    int status;
    std::string reply;
    bool asks_manager;
  };
  // Only the last entry reaches the management service, so the role is judged after the password
  // was accepted and the other checks come before it. The unknown account is sent with u1's valid
  // e-mail to show that the e-mail does not step in when an account is given. The expired-company
  // entry also changes the database, which is checked after the loop.
  const Row rows[] = {
      {"account and e-mail empty",
       {{"account", ""}, {"email", ""}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})",
       false},
      {"password empty",
       {{"account", "u1"}, {"password", ""}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})",
       false},
      {"account of another type",
       {{"account", 1}},
       400,
       R"({"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=account, offset=0"})",
       false},
      {"unknown account",
       {{"account", "nobody"}, {"email", "u1@example.com"}},
       500,
       R"({"errno":195,"errmsg":"user not exist"})",
       false},
      // Wider than the columns (account 45, e-mail 50 characters): nobody.
      {"46-byte account",
       {{"account", std::string(46, 'a')}},
       500,
       R"({"errno":195,"errmsg":"user not exist"})",
       false},
      {"5,000-byte account",
       {{"account", std::string(5000, 'a')}},
       500,
       R"({"errno":195,"errmsg":"user not exist"})",
       false},
      {"5,000-byte e-mail",
       {{"email", std::string(5000, 'e') + "@example.com"}},
       500,
       R"({"errno":195,"errmsg":"user not exist"})",
       false},
      {"no company", {{"email", "u3@example.com"}}, 500, R"({"errno":290,"errmsg":"company not exist"})", false},
      {"expired company", {{"account", "u4"}}, 500, R"({"errno":292,"errmsg":"company has expired"})", false},
      {"blacklisted", {{"account", "u6"}}, 500, R"({"errno":206,"errmsg":"user in black list"})", false},
      {"company role 1", {{"account", "u2"}}, 403, R"({"errno":106,"errmsg":"forbidden"})", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    size_t before = managerLogins();
    auto rsp = login(r.body);
    EXPECT_EQ(rsp.status, r.status);
    EXPECT_EQ(rsp.body, r.reply);
    // A reply alone would not show whether a password was passed on before the refusal, so the
    // number of forwarded sign-ins is compared as well.
    EXPECT_EQ(managerLogins(), before + (r.asks_manager ? 1 : 0));
  }
  // The expired company's users went on the blacklist.
  EXPECT_EQ(rows::Count(db(testing_util::AdminDb::kZerin),
                        "SELECT COUNT(*) FROM `yw_black_list` WHERE `user_id` IN ('u4', 'u5')"),
            2);

  // Account and e-mail belong to different users on purpose: the reply must describe u1, while
  // both values are forwarded unchanged. The login() helper is not used because it cannot send the
  // address header.
  auto ok = CallBody("POST", std::string(kSessionV1) + "/login",
                     json({{"account", "u1"},
                           {"email", "u2@example.com"},
                           {"password", "right"},
                           {"os_type", "web"},
                           {"os_detail", "firefox"}})
                         .dump(),
                     {{"X-Real-IP", "203.0.113.9"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto j = ok.JsonBody();
  ASSERT_TRUE(j.ok());
  // The raw text is searched rather than parsed JSON, so the order of the members is checked too.
  EXPECT_NE(ok.body.find(R"("userinfo":{"id":"u1","name":"alice","pic_url":"p/u1.png","company_role":2})"),
            std::string::npos)
      << ok.body;
  // The clock is read after the reply. If the token was issued at second 1000 it expires at 2800;
  // read at 1002, the bounds are 2797 and 2802. The lower one leaves five seconds for a slow run.
  const auto now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE((*j)["expires"].get<int64_t>(), now + 1795);
  EXPECT_LE((*j)["expires"].get<int64_t>(), now + 1800);
  // The sign-in of u2 in the table was recorded as well, so the last request is the one to look
  // at.
  auto sent = manager_.RequestsTo("POST", "/login").back();
  EXPECT_EQ(json::parse(sent.body), json({{"account", "u1"},
                                          {"email", "u2@example.com"},
                                          {"password", "right"},
                                          {"os_type", "web"},
                                          {"os_detail", "firefox"}}));
  EXPECT_EQ(sent.Header("X-Real-IP"), "203.0.113.9");
}

// Catches: the failed-login count not kept, a captcha asked too early or
// not at all, the management service asked while the captcha is wrong, the
// record kept after a success, or kept past its lifetime.
TEST_F(SessionTest, FailedLoginRecordRequiresCaptcha) {
  startProgram();
  // The plan for the sign-ins that get through: calls 1 and 2 are refused with counts 2 and 3,
  // call 3 succeeds with a captcha, call 4 is refused with count 3, and call 5 succeeds. The two
  // attempts with a wrong captcha in between never arrive and take no number.
  wrongPasswordAt(1, 2);
  wrongPasswordAt(2, 3);
  wrongPasswordAt(4, 3);

  auto second = login({{"account", "u1"}});
  EXPECT_EQ(second.status, 400);
  // At a count of 2 the reply holds just the number and the count, with no captcha yet.
  EXPECT_EQ(second.body, R"({"errno":202,"err_cnt":2})");
  auto ttl = redis7().Command({"TTL", "cm_lecu1"});
  ASSERT_TRUE(ttl.ok());
  // The record lives for 300 seconds; the lower bound allows ten for a slow run.
  EXPECT_GT(ttl->integer(), 290);
  EXPECT_LE(ttl->integer(), 300);

  // This request still needs no captcha, since the record holds 2. Its refusal raises the count to
  // 3, and from there on the reply offers a captcha.
  auto third = login({{"account", "u1"}});
  EXPECT_EQ(third.status, 400);
  auto t = third.JsonBody();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)["errno"], 202);
  EXPECT_EQ((*t)["err_cnt"], 3);
  ASSERT_TRUE(t->contains("captcha_id"));
  EXPECT_FALSE(t->contains("errmsg"));

  // Without the right captcha the management service is not asked.
  std::string offered = (*t)["captcha_id"];
  // The offered captcha is solved only to be sure of sending a wrong value: "0000" normally, or
  // "1111" if "0000" happens to be right.
  std::string digits = testing_util::SolveCaptcha(api(), offered).value_or("");
  for (const json& captcha : {json({{"captcha_id", ""}, {"captcha_value", ""}}),
                              json({{"captcha_id", offered}, {"captcha_value", digits == "0000" ? "1111" : "0000"}})}) {
    size_t before = managerLogins();
    json body = captcha;
    body["account"] = "u1";
    auto refused = login(body);
    EXPECT_EQ(refused.status, 400);
    auto r = refused.JsonBody();
    ASSERT_TRUE(r.ok());
    // Two members mean the error number and a new captcha id, without a count or a message.
    EXPECT_EQ(r->size(), 2u) << refused.body;
    EXPECT_EQ((*r)["errno"], 198);
    EXPECT_FALSE((*r)["captcha_id"].get<std::string>().empty());
    EXPECT_EQ(managerLogins(), before);
  }

  // The right captcha lets the sign-in through; success drops the record.
  auto c = captcha();
  // The captcha was fetched separately and is not the one offered in a refusal, so any valid
  // captcha is enough.
  auto ok = login({{"account", "u1"}, {"captcha_id", c.id}, {"captcha_value", c.digits}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  // A Redis error counts as "still there", so it cannot pass for a dropped record.
  EXPECT_FALSE(redis7().Exists("cm_lecu1").value_or(true));

  // A record that has expired asks for no captcha.
  auto again = login({{"account", "u1"}});  // the 4th call: err_cnt 3
  EXPECT_EQ(again.status, 400);
  // The lifetime is cut to one millisecond instead of waiting 300 seconds, and the pause leaves
  // ample time for it to run out. The next sign-in carries no captcha and must succeed although
  // the last count was 3.
  ASSERT_TRUE(redis7().Command({"PEXPIRE", "cm_lecu1", "1"}).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(login({{"account", "u1"}}).status, 200);
}

// Catches: another refusal of the management service not passed on as it
// came, or taken for a wrong password.
TEST_F(SessionTest, OtherRefusalsPassThroughAndKeepTheRecord) {
  startProgram();
  // The record is planted with a count of 1, low enough for the sign-in to go through without a
  // captcha.
  ASSERT_TRUE(redis7().Command({"SETEX", "cm_lecu1", "300", R"({"errno":202,"errmsg":"x","err_cnt":1})"}).ok());
  manager_.RefuseCall("POST", "/login", 1, 409, 1234, "account locked");
  auto rsp = login({{"account", "u1"}});
  EXPECT_EQ(rsp.status, 409);
  EXPECT_EQ(rsp.body, R"({"errno":1234,"errmsg":"account locked"})");
  auto kept = redis7().Get("cm_lecu1");
  ASSERT_TRUE(kept.ok() && kept->has_value());
  // The count must still be 1: this refusal neither raises it nor replaces or removes the record.
  EXPECT_EQ(json::parse(**kept)["err_cnt"], 1);
}

// Catches: a sign-in that skips the captcha because the failed-login
// record cannot be read (it must fail closed).
TEST_F(SessionTest, UnreadableRecordRequiresCaptcha) {
  // This test kills its Redis, so it uses one of its own and leaves the shared instance alone.
  testing_util::TempDir redis_dir;
  e2e::PrivateRedis redis(redis_dir.path());
  ASSERT_TRUE(redis.Start().ok()) << redis.Log();
  startProgram("[redis]\nurl = " + redis.Url(7) + "\n");
  // Redis is stopped only after the program is up, so that reading the record is what fails and
  // not the start.
  redis.Kill();
  size_t before = managerLogins();
  auto rsp = login({{"account", "u1"}});
  EXPECT_EQ(rsp.status, 400) << rsp.body;
  auto j = rsp.JsonBody();
  ASSERT_TRUE(j.ok());
  // The number is the one for a missing or wrong captcha, although u1 has no failed sign-in at
  // all.
  EXPECT_EQ((*j)["errno"], 198);
  EXPECT_EQ(managerLogins(), before);
  // Captchas must still be issued and checked while Redis is down, and failing to drop the record
  // must not spoil a correct sign-in.
  auto c = captcha();
  EXPECT_EQ(login({{"account", "u1"}, {"captcha_id", c.id}, {"captcha_value", c.digits}}).status, 200);
}

// Catches: the platform's numbers for a wrong captcha, or a body with a
// member that is not a text accepted.
TEST_F(SessionTest, VerifyCaptcha) {
  startProgram();
  auto [id, digits] = captcha();
  // The image is fetched twice and must be the same each time.
  auto a = Call("GET", std::string(kSessionV1) + "/captcha/image/" + id);
  EXPECT_EQ(a.Header("Content-Type"), "image/png");
  EXPECT_EQ(a.body, Call("GET", std::string(kSessionV1) + "/captcha/image/" + id).body);
  EXPECT_EQ(Call("GET", std::string(kSessionV1) + "/captcha/image/unknown").status, 500);
  struct Row {
    const char* name;
    json body;
    int status;
    std::string reply;
  };
  // The order matters, because the entries share one captcha. The first is refused while the body
  // is decoded, even though "n" is no member the check needs. The second has no value, fails and
  // uses the captcha up, so the right digits in the third come too late.
  const Row rows[] = {
      {"a member not a text",
       {{"captcha_id", id}, {"captcha_value", digits}, {"n", 1}},
       400,
       R"({"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=n, offset=0"})"},
      {"value missing", {{"captcha_id", id}}, 403, R"({"errno":106,"errmsg":"forbidden"})"},
      {"right value, captcha used up by the previous check",
       {{"captcha_id", id}, {"captcha_value", digits}},
       403,
       R"({"errno":106,"errmsg":"forbidden"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rsp = post("/captcha", r.body);
    EXPECT_EQ(rsp.status, r.status);
    EXPECT_EQ(rsp.body, r.reply);
  }
  // The first captcha is spent, so the successful case needs a new one.
  auto fresh = captcha();
  auto right = post("/captcha", {{"captcha_id", fresh.id}, {"captcha_value", fresh.digits}});
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, "");
}

// Catches: a renewal without the user's details, a sign-out that revokes
// the token, and tokens that pass in the other back end.
TEST_F(SessionTest, RefreshLogoutAndTheOtherBackEnd) {
  startProgram();
  std::string token = signIn();
  ASSERT_FALSE(token.empty());
  auto renewed = CallAs(token, "POST", std::string(kSessionV1) + "/token_refresh");
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  auto j = renewed.JsonBody();
  ASSERT_TRUE(j.ok());
  // The closing brace right after the picture path shows that a renewal leaves out the company
  // role, which the sign-in reply includes.
  EXPECT_NE(renewed.body.find(R"("userinfo":{"id":"u1","name":"alice","pic_url":"p/u1.png"})"), std::string::npos)
      << renewed.body;
  EXPECT_GE((*j)["expires"].get<int64_t>(), static_cast<int64_t>(std::time(nullptr)) + 1795);
  // The renewed token signs out first, then the old one; the old one must still be renewable
  // afterwards.
  EXPECT_EQ(CallAs((*j)["token"], "POST", std::string(kSessionV1) + "/logout").status, 200);
  EXPECT_EQ(CallAs(token, "POST", std::string(kSessionV1) + "/logout").status, 200);
  EXPECT_EQ(CallAs(token, "POST", std::string(kSessionV1) + "/token_refresh").status, 200)
      << "sign-out revokes nothing";

  // The admin program on the same databases, beside this one.
  testing_util::TempDir admin_dir;
  const int admin_port = testing_util::FreeLoopbackPort();
  // The same profile text gives the admin program the same databases, and the added section gives
  // it a port of its own so that both can run side by side.
  std::ofstream(admin_dir.File("profile.ini"))
      << profile("[http]\naddr = 127.0.0.1:" + std::to_string(admin_port) + "\n");
  testing_util::ChildProcess admin({ADMIN_BINARY, "--conf-dir", admin_dir.path()}, admin_dir.path(),
                                   admin_dir.File("program.log"));
  ASSERT_TRUE(admin.WaitForOutput("listening on port", std::chrono::seconds(30))) << admin.Output();
  // The port and the header name are parameters because the requests go to two programs. An empty
  // token or body leaves out the matching headers. Inside the lambda the parameter hides the
  // member function port().
  auto call = [&](int port, const std::string& path, const std::string& header, const std::string& t,
                  const std::string& body) {
    platform::http::ClientRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    if (!t.empty()) r.headers.emplace(header, "Bearer " + t);
    if (!body.empty()) {
      r.headers.emplace("Content-Type", "application/json");
      r.body = body;
    }
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok());
    return rsp.ok() ? *rsp : platform::http::ClientResponse{};
  };
  const std::string admin_v1 = "/admin/api/v1";
  // The databases are new, so the administrator has to be created before it can sign in.
  ASSERT_EQ(call(admin_port, admin_v1 + "/superuser", "", "",
                 R"({"username":"root","password":"rootroot1","email":"root@example.com"})")
                .status,
            200);
  // A token of the admin program, from its own sign-in.
  auto captcha = testing_util::SolveNewCaptcha("http://127.0.0.1:" + std::to_string(admin_port) + admin_v1);
  ASSERT_TRUE(captcha.has_value());
  auto signed_in = call(admin_port, admin_v1 + "/login", "", "",
                        json({{"username", "root"},
                              {"password", "rootroot1"},
                              {"captcha_id", captcha->id},
                              {"captcha_value", captcha->digits}})
                            .dump());
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  std::string admin_token = signed_in.JsonBody()->value("token", "");
  // The admin token is shown to work in its own program first, so its refusal by the company
  // program below cannot be blamed on a bad token.
  EXPECT_EQ(call(admin_port, admin_v1 + "/token_refresh", "Authorization", admin_token, "").status, 200);

  // The company token is sent in the header that just worked for the admin token, so the 401 is
  // about the token itself.
  auto company_there = call(admin_port, admin_v1 + "/token_refresh", "Authorization", token, "");
  EXPECT_EQ(company_there.status, 401) << company_there.body;
  auto admin_here = call(port(), std::string(kSessionV1) + "/token_refresh", "X-ZERIN-ADMIN-AUTH", admin_token, "");
  EXPECT_EQ(admin_here.status, 401) << admin_here.body;
  admin.Signal(SIGTERM);
  // If the program does not exit in time, the value becomes -1 and the check fails.
  EXPECT_EQ(admin.WaitExit(std::chrono::seconds(30)).value_or(-1), 0);
}

// Catches: the old password not compared with the stored hash, the new
// one judged here instead of by the management service, or its refusal
// not passed on.
TEST_F(SessionTest, OwnPassword) {
  startProgram();
  std::string token = signIn();
  ASSERT_FALSE(token.empty());
  // The number counts forwarded changes only. The first four entries below are refused by the
  // program itself, so "one character" is call 1 and "refused there" is call 2.
  manager_.RefuseCall("PUT", "/password", 2, 400, 2001, "password too weak");
  struct Row {
    const char* name;
    json body;
    int status;
    std::string reply;
    bool sent;
  };
  const Row rows[] = {
      {"new one missing",
       {{"old_password", kOldPassword}, {"new_password", "x"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})",
       false},
      {"new ones differ",
       {{"old_password", kOldPassword}, {"new_password", "x"}, {"new_password2", "y"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})",
       false},
      {"old one wrong",
       {{"old_password", "wrong"}, {"new_password", "x"}, {"new_password2", "x"}},
       400,
       R"({"errno":202,"errmsg":"Password mistake"})",
       false},
      {"not a text",
       {{"old_password", 5}},
       400,
       R"({"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=old_password, offset=0"})",
       false},
      {"one character", {{"old_password", kOldPassword}, {"new_password", "x"}, {"new_password2", "x"}}, 200, "", true},
      {"refused there",
       {{"old_password", kOldPassword}, {"new_password", "y"}, {"new_password2", "y"}},
       400,
       R"({"errno":2001,"errmsg":"password too weak"})",
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    size_t before = manager_.RequestsTo("PUT", "/password").size();
    auto rsp = CallAs(token, "PUT", std::string(kSessionV1) + "/password", r.body);
    EXPECT_EQ(rsp.status, r.status);
    EXPECT_EQ(rsp.body, r.reply);
    auto sent = manager_.RequestsTo("PUT", "/password");
    // This has to be an ASSERT, because back() on an empty list below would be undefined.
    ASSERT_EQ(sent.size(), before + (r.sent ? 1 : 0));
    if (r.sent) {
      // The user id comes from the token, as the caller sends none, and the exact comparison shows
      // that the old password is not passed on.
      EXPECT_EQ(json::parse(sent.back().body), json({{"user_id", "u1"}, {"password_new", r.body["new_password"]}}));
    }
  }
}

}  // namespace
}  // namespace company::testing
