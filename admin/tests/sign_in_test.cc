// The admin program's sign-in over HTTP: installation information, the
// first administrator, captchas, sign-in, token renewal and sign-out.
#include <algorithm>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"
#include "testing/captcha_reader.h"

namespace admin::testing {
namespace {

using nlohmann::json;

// Runs the admin program as a process and drives its sign-in routes over HTTP, comparing statuses,
// reply bodies and the rows of `auth_user`. SetUp starts the program without an administrator, so
// a test that signs in first calls createAdmin. From there a sign-in takes a solved captcha from
// captcha(), passes its id and digits to login() with the name and password, and gets back a token
// that CallAs presents on the token routes. A captcha serves for one check, so a test needs a new
// one for each attempt that is meant to get past it.
constexpr char kSignInV1[] = "/admin/api/v1";

class SignInTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    // An ASSERT in the base SetUp returns from that function only, so without this test the
    // program would be started on a harness that failed to come up.
    if (HasFatalFailure()) return;
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }

  // Sends no token: the routes called through here have to work before anyone is signed in. The
  // body is sent as serialized JSON, so a body that is empty or not JSON has to go through
  // CallBody directly.
  platform::http::ClientResponse post(const std::string& path, const json& body) {
    return CallBody("POST", std::string(kSignInV1) + path, body.dump());
  }

  // Answers -1 when the query or the conversion fails, a count that no expectation of 0 or 1 can
  // mistake for a real one.
  int64_t adminRows() {
    auto rows = db(testing_util::AdminDb::kAdmin).Query("SELECT COUNT(*) FROM `auth_user`");
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? (*rows)[0].Int64(0).value_or(-1) : -1;
  }

  // Succeeds only while `auth_user` is empty, so a test can call it once. The ASSERT ends this
  // helper, not the calling test, which goes on after a failure. The fixed e-mail is the one the
  // sign-in test expects back in "userinfo".
  void createAdmin(const std::string& name, const std::string& password) {
    auto rsp = post("/superuser", {{"username", name}, {"password", password}, {"email", "root@example.com"}});
    ASSERT_EQ(rsp.status, 200) << rsp.body;
  }

  // The port is the running program's, so this is usable only after Start() has succeeded.
  std::string api() const { return "http://127.0.0.1:" + std::to_string(port()) + kSignInV1; }
  // An unreadable captcha is recorded as a failure and answered as an empty value instead of
  // ending the test; the sign-in that follows then fails its own expectations too.
  testing_util::SolvedCaptcha captcha() {
    auto c = testing_util::SolveNewCaptcha(api());
    EXPECT_TRUE(c.has_value()) << "no readable captcha";
    return c.value_or(testing_util::SolvedCaptcha{});
  }

  platform::http::ClientResponse login(const std::string& name, const std::string& password,
                                       const std::string& captcha_id, const std::string& value) {
    return post("/login",
                {{"username", name}, {"password", password}, {"captcha_id", captcha_id}, {"captcha_value", value}});
  }

  // The token of a successful sign-in.
  std::string signIn(const std::string& name, const std::string& password) {
    // Takes a new captcha for each call, since a sign-in uses its captcha up. The result is ""
    // when the reply is not JSON or holds no token, so callers test for an empty text before using
    // it.
    auto c = captcha();
    auto rsp = login(name, password, c.id, c.digits);
    EXPECT_EQ(rsp.status, 200) << rsp.body;
    auto j = rsp.JsonBody();
    return j.ok() ? j->value("token", "") : "";
  }
};

// Catches: an installation without administrators reported as having one,
// or the server configuration's name not answered.
TEST_F(SignInTest, InformationTellsWhetherAnAdministratorExists) {
  auto before = Call("GET", std::string(kSignInV1) + "/information");
  ASSERT_EQ(before.status, 200);
  // Compared as exact text, so the order of the members and the empty version count as well, not
  // only the flag.
  EXPECT_EQ(before.body, R"({"version":"","server_name":"zerin","has_administrator":false})");
  createAdmin("root", "rootroot1");
  auto after = Call("GET", std::string(kSignInV1) + "/information").JsonBody();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)["has_administrator"], true);
}

// Catches: the emptiness test and the insert done apart, so concurrent
// first requests each create a superuser.
TEST_F(SignInTest, ConcurrentFirstSuperUsersCreateOneRow) {
  constexpr int kRequests = 20;
  // Sized before the threads start, so each thread writes an element of its own and needs no lock.
  // The index is captured by value because the loop goes on changing it.
  std::vector<int> status(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      status[i] =
          post("/superuser",
               {{"username", "root" + std::to_string(i)}, {"password", "rootroot1"}, {"email", "root@example.com"}})
              .status;
    });
  }
  // The statuses may be read only after all threads are joined.
  for (auto& t : threads) t.join();
  // Of the 20 requests one must win and 19 be refused; the row count then shows that no refused
  // request stored an account anyway.
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
  EXPECT_EQ(std::count(status.begin(), status.end(), 403), kRequests - 1);
  EXPECT_EQ(adminRows(), 1);
  // A different name is refused just the same: what counts is that some superuser exists, not that
  // the name is taken.
  auto again = post("/superuser", {{"username", "late"}, {"password", "rootroot1"}, {"email", "a@b.cn"}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, R"({"errno":106,"errmsg":"super user exist!"})");
}

// Catches: a rule applied to the untrimmed texts, lengths counted in the
// wrong unit, a refusal with the wrong number, or a refused request that
// stores an account.
TEST_F(SignInTest, SuperUserRules) {
  struct Row {
    const char* name;
    json body;
    int status;
    std::string reply;  // exact body; for 200 the stored name
  };
  // The longest name accepted. With two blanks before and a tab after it the first row sends 153
  // bytes, which pass only if the name is trimmed before it is measured.
  const std::string b150(150, 'n');
  std::string three_byte;
  for (int i = 0; i < 60; ++i) three_byte += "\xe5\x90\x8d";  // 180 bytes, 60 characters
  // Names are measured in bytes and passwords in characters. The sixty 3-byte characters make 180
  // bytes and are refused against the limit of 150, while the password of the "7 characters" row
  // takes 9 bytes and is still too short. The passwords refused with 238 are all 8 characters or
  // longer, so the length rule cannot be what refuses them.
  const Row rows[] = {
      {"150 bytes after trimming",
       {{"username", "  " + b150 + "\t"}, {"password", "rootroot"}, {"email", " a@b.cn "}},
       200,
       b150},
      {"151 bytes",
       {{"username", b150 + "n"}, {"password", "rootroot"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"sixty 3-byte characters",
       {{"username", three_byte}, {"password", "rootroot"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"Unicode blanks trimmed",
       {{"username", "\xe3\x80\x80root\xc2\xa0"}, {"password", "rootroot"}, {"email", "a@b.cn"}},
       200,
       "root"},
      {"blanks-only name",
       {{"username", "   "}, {"password", "rootroot"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"blanks-only e-mail",
       {{"username", "root"}, {"password", "rootroot"}, {"email", " \t "}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"empty password",
       {{"username", "root"}, {"password", ""}, {"email", "a@b.cn"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"7 characters",
       {{"username", "root"}, {"password", "r\xc3\xa9\xc3\xa9troo"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":200,"errmsg":"Insufficient password length"})"},
      {"a blank", {{"username", "root"}, {"password", "root root"}, {"email", "a@b.cn"}}, 400, R"({"errno":238})"},
      {"a hyphen", {{"username", "root"}, {"password", "root-root"}, {"email", "a@b.cn"}}, 400, R"({"errno":238})"},
      {"non-ASCII password",
       {{"username", "root"}, {"password", "r\xc3\xa9rootroot"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":238})"},
      {"bad e-mail", {{"username", "root"}, {"password", "rootroot"}, {"email", "a@b"}}, 400, R"({"errno":243})"},
      {"name of another type",
       {{"username", 7}, {"password", "rootroot"}, {"email", "a@b.cn"}},
       400,
       R"({"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=username, offset=0"})"},
  };
  // The rows share one database, and a superuser left in it would turn the replies after it into
  // 403. Refused rows therefore have to leave the table empty, and accepted ones delete their
  // account at the end.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rsp = post("/superuser", r.body);
    EXPECT_EQ(rsp.status, r.status) << rsp.body;
    if (r.status != 200) {
      EXPECT_EQ(rsp.body, r.reply);
      EXPECT_EQ(adminRows(), 0);
      continue;
    }
    auto j = rsp.JsonBody();
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)["username"], r.reply);
    // Holds for both accepted rows; the first sent the address with a blank on either side, so
    // this also shows that the e-mail is trimmed.
    EXPECT_EQ((*j)["email"], "a@b.cn");
    auto stored = db(testing_util::AdminDb::kAdmin)
                      .Query("SELECT `id`, `username`, `email`, `is_superuser`, `password` FROM `auth_user`");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*j)["id"], (*stored)[0].Int64(0).value_or(-1));
    EXPECT_EQ((*stored)[0].String(1).value_or(""), r.reply);
    EXPECT_EQ((*stored)[0].Int64(3).value_or(0), 1);
    EXPECT_EQ((*stored)[0].String(4).value_or("").size(), 32u) << "a hash, not the password";
    ASSERT_TRUE(db(testing_util::AdminDb::kAdmin).Exec("DELETE FROM `auth_user`").ok());
  }
  // Goes past post(), which would serialize even a null value to the text "null" and never send an
  // empty body.
  auto empty = CallBody("POST", std::string(kSignInV1) + "/superuser", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, R"({"errno":107,"errmsg":"code=400, message=Request body can't be empty"})");
}

// Catches: the name or password tested before the captcha, a captcha left
// usable after a failed sign-in, or a name matched after trimming.
TEST_F(SignInTest, LoginChecksCaptchaThenNameThenPassword) {
  createAdmin("root", "rootroot1");
  struct Row {
    const char* name;
    std::string username, password;
    bool right_captcha;
    int status;
    std::string reply;
  };
  // The first row is wrong in both captcha and name and must get the captcha's number, 198, not
  // 195, which shows the order of the checks. The row with a leading blank shows that sign-in
  // takes the name as sent, although creating the account trims it.
  const Row rows[] = {
      {"wrong captcha, unknown name", "nobody", "rootroot1", false, 500,
       R"({"errno":198,"errmsg":"captchar check failed"})"},
      {"unknown name", "nobody", "rootroot1", true, 500, R"({"errno":195,"errmsg":"user not exist"})"},
      {"leading blank", " root", "rootroot1", true, 500, R"({"errno":195,"errmsg":"user not exist"})"},
      // A name wider than the column (255) names nobody, whatever its length.
      {"256-byte name", std::string(256, 'r'), "rootroot1", true, 500, R"({"errno":195,"errmsg":"user not exist"})"},
      {"5,000-byte name", std::string(5000, 'r'), "rootroot1", true, 500, R"({"errno":195,"errmsg":"user not exist"})"},
      {"wrong password", "root", "rootroot2", true, 400, R"({"errno":202,"errmsg":"Password mistake"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto [id, digits] = captcha();
    // The wrong value must differ from the real digits, so "1111" stands in when the captcha
    // happens to read "0000".
    std::string value = r.right_captcha ? digits : (digits == "0000" ? "1111" : "0000");
    auto rsp = login(r.username, r.password, id, value);
    EXPECT_EQ(rsp.status, r.status);
    EXPECT_EQ(rsp.body, r.reply);
    // Used up: the right digits no longer sign in.
    auto again = login("root", "rootroot1", id, digits);
    // Name and password are right here, so only the spent captcha can cause the refusal, whether
    // the first attempt failed on the captcha, the name or the password.
    EXPECT_EQ(again.body, R"({"errno":198,"errmsg":"captchar check failed"})");
  }
  // A captcha checked on its own is used up too.
  auto [id, digits] = captcha();
  EXPECT_EQ(post("/captcha", {{"captcha_id", id}, {"captcha_value", digits}}).status, 200);
  EXPECT_EQ(login("root", "rootroot1", id, digits).status, 500);
  // An empty captcha id is refused as an invalid parameter, 107, rather than as a failed captcha
  // check, 198.
  auto missing = login("root", "rootroot1", "", "1234");
  EXPECT_EQ(missing.body, R"({"errno":107,"errmsg":"invalid param"})");
}

// Catches: a sign-in that answers no token, a wrong expiry, or last_login
// left unwritten.
TEST_F(SignInTest, LoginAnswersTokenAndWritesLastLogin) {
  // The hyphen is deliberate: a token's caller is written like "1-root", so a name with a hyphen
  // of its own shows whether the id and the name are still told apart.
  createAdmin("ro-ot", "rootroot1");
  auto c = captcha();
  // Read before the request so that the expiry can be bracketed without knowing the server's exact
  // second. With 1000 here, a sign-in at 1001 and the check at 1002, the expiry 2801 lies between
  // 2800 and 2802.
  auto before = static_cast<int64_t>(std::time(nullptr));
  auto rsp = login("ro-ot", "rootroot1", c.id, c.digits);
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  auto j = rsp.JsonBody();
  ASSERT_TRUE(j.ok());
  // The whole object is compared, so an additional member in "userinfo" fails the test too.
  EXPECT_EQ((*j)["userinfo"], json({{"username", "ro-ot"}, {"email", "root@example.com"}, {"is_superuser", true}}));
  int64_t expires = (*j)["expires"];
  EXPECT_GE(expires, before + 1800);
  EXPECT_LE(expires, static_cast<int64_t>(std::time(nullptr)) + 1800);
  auto last = db(testing_util::AdminDb::kAdmin).Query("SELECT `last_login` IS NOT NULL FROM `auth_user`");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)[0].Int64(0).value_or(0), 1);
  // The token passes the token check (a name holding "-" included).
  EXPECT_EQ(CallAs((*j)["token"], "POST", std::string(kSignInV1) + "/token_refresh").status, 200);
}

// Catches: an image that changes between requests or uses the captcha up,
// an unknown id answered as success, or the platform's captcha refusal
// numbers.
TEST_F(SignInTest, CaptchaImageAndVerification) {
  auto [id, solved] = captcha();
  auto a = Call("GET", std::string(kSignInV1) + "/captcha/image/" + id);
  auto b = Call("GET", std::string(kSignInV1) + "/captcha/image/" + id);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "image/png");
  EXPECT_EQ(a.body, b.body);
  // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset of 1.
  EXPECT_EQ(a.body.substr(1, 3), "PNG");
  auto unknown = Call("GET", std::string(kSignInV1) + "/captcha/image/nosuchcaptcha");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"message":"Internal Server Error"})");

  auto digits = testing_util::ReadCaptchaDigits(a.body);
  ASSERT_TRUE(digits);
  EXPECT_EQ(*digits, solved);
  struct Row {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  // The order matters, because the rows share one captcha. The malformed requests and the unknown
  // id must leave it usable, the right value then succeeds and spends it, and the same request
  // sent again is refused.
  const Row rows[] = {
      {"not JSON", "{", 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"not an object", "[]", 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"value not a text", json({{"captcha_id", id}, {"captcha_value", 1234}}).dump(), 400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"value missing", json({{"captcha_id", id}}).dump(), 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"unknown id", json({{"captcha_id", "x"}, {"captcha_value", "1234"}}).dump(), 500,
       R"({"errno":198,"errmsg":"captchar check failed"})"},
      {"right value", json({{"captcha_id", id}, {"captcha_value", *digits}}).dump(), 200, ""},
      {"used up", json({{"captcha_id", id}, {"captcha_value", *digits}}).dump(), 500,
       R"({"errno":198,"errmsg":"captchar check failed"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rsp = CallBody("POST", std::string(kSignInV1) + "/captcha", r.body);
    EXPECT_EQ(rsp.status, r.status);
    EXPECT_EQ(rsp.body, r.reply);
  }
}

// Catches: a renewal shorter than 30 minutes, or a sign-out that revokes
// the token (nothing is recorded, so it must keep passing).
TEST_F(SignInTest, RefreshAndLogout) {
  createAdmin("root", "rootroot1");
  std::string token = signIn("root", "rootroot1");
  ASSERT_FALSE(token.empty());
  auto before = static_cast<int64_t>(std::time(nullptr));
  auto refreshed = CallAs(token, "POST", std::string(kSignInV1) + "/token_refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  auto j = refreshed.JsonBody();
  ASSERT_TRUE(j.ok());
  EXPECT_GE((*j)["expires"].get<int64_t>(), before + 1800);
  EXPECT_LE((*j)["expires"].get<int64_t>(), static_cast<int64_t>(std::time(nullptr)) + 1800);
  // The renewed token is itself put to use, so a reply with a good expiry but an unusable token
  // fails.
  EXPECT_EQ(CallAs((*j)["token"], "POST", std::string(kSignInV1) + "/token_refresh").status, 200);

  auto out = CallAs(token, "POST", std::string(kSignInV1) + "/logout");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "");
  // The token from the sign-in still passes after both a renewal and a sign-out.
  EXPECT_EQ(CallAs(token, "POST", std::string(kSignInV1) + "/token_refresh").status, 200);
  // Without a token the sign-out is refused, so the 200 above was given to a caller who passed the
  // token check.
  EXPECT_EQ(Call("POST", std::string(kSignInV1) + "/logout").status, 401);
}

}  // namespace
}  // namespace admin::testing
