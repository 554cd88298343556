// The chain and the token check of the company back end over a real
// server, with tokens signed with the program's key: every answer of the
// check's table, renewal at the 300-s edge and only for callers that pass,
// the expired company's sign-out and blacklisting, the open routes, CORS
// before the check, the framework answers and the access-log line.
//
// The users come from a map behind the user repository's interface and
// the company checks from recording functions: both stand for the
// administration domain's user repository and company use case.
#include "company/api/auth_middleware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "bll/error.h"
#include "company/api/app.h"
#include "domain/repos/errors.h"
#include "infras/repos/token_repo.h"
#include "osvik/utils/log/log.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"

namespace company::api {
namespace {

using nlohmann::json;
namespace m = domain::models;

constexpr int64_t kNow = 1800000000;
const std::string kKey = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60c0mPany8";
const std::string kUsers = "/zerin_admin/api/v1/zerin/users";

class MapUsers final : public domain::repos::IUserRepo {
 public:
  std::map<std::string, m::User> users;
  bool fail = false;
  domain::repos::Result<m::User> GetByID(const std::string& id) override {
    if (fail) return platform::Status(platform::Code::kIo, "connection lost");
    auto it = users.find(id);
    if (it == users.end()) return domain::repos::ErrNotFound();
    return it->second;
  }
  platform::Status EditPassword(const std::string&, const std::string&) override { return platform::Status::Ok(); }
  domain::repos::List<m::User> Find(const domain::repos::UserQuery*) override {
    return domain::repos::ListResult<m::User>{};
  }
  domain::repos::Result<std::map<std::string, m::User>> FindByIDs(const std::vector<std::string>&) override {
    return std::map<std::string, m::User>{};
  }
  domain::repos::Result<m::User> GetByAccount(const std::string&) override { return domain::repos::ErrNotFound(); }
  domain::repos::Result<m::User> GetByEmail(const std::string&) override { return domain::repos::ErrNotFound(); }
  domain::repos::Result<int64_t> GetOnline(const std::string&) override { return int64_t{0}; }
};

// The access-log lines the process logger writes.
class Capture final : public osvik::log::Muxer {
 public:
  platform::Status Output(int, const osvik::log::Where&, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(text);
    return platform::Status::Ok();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

m::User user(const std::string& id, const std::string& company, int64_t role, bool black = false) {
  m::User u;
  u.id = id;
  u.user_name = "name-" + id;
  u.company_id = company;
  u.company_role = role;
  u.is_in_blacklist = black;
  return u;
}

class CompanyChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_.users = {{"u2", user("u2", "c1", 2)},           {"u3", user("u3", "c1", 3)},
                    {"u1", user("u1", "c1", 1)},           {"nc", user("nc", "", 3)},
                    {"bl", user("bl", "c1", 3, true)},     {"ex", user("ex", "old", 3)},
                    {"exbl", user("exbl", "old", 3, true)}};
    tokens_ = std::make_unique<infras::repos::TokenRepo>(kKey, [this] { return now_.load(); });
    AuthDeps deps;
    deps.tokens = tokens_.get();
    deps.users = &users_;
    deps.now = [this] { return now_.load(); };
    deps.companies.expired = [this](const std::string& id) -> domain::repos::Result<bool> {
      if (id == "broken") return platform::Status(platform::Code::kIo, "report db down");
      return id == "old";
    };
    deps.companies.kick_out_all = [this](const std::string& id) {
      kicked_.push_back(id);
      return platform::Status(platform::Code::kTimeout, "manager timed out");
    };
    deps.companies.expire_operation = [this](const std::string& id) {
      expired_.push_back(id);
      return platform::Status::Ok();
    };
    RouteTable routes;
    auto who = [](platform::http::Request& req, platform::http::Response& res) {
      const auto* u = req.ValueAs<m::User>(kUserKey);
      res.SetJson(200, json{{"who", u ? u->id : ""}});
    };
    auto named = [](const char* name) {
      return [name](platform::http::Request& req, platform::http::Response& res) {
        res.SetJson(200, json{{"route", name}, {"id", req.Param("id")}});
      };
    };
    ASSERT_TRUE(routes.Bind("GetUsers", who).ok());
    ASSERT_TRUE(routes.Bind("GetBlacklist", named("blacklist")).ok());
    ASSERT_TRUE(routes.Bind("GetUser", named("user")).ok());
    ASSERT_TRUE(routes.Bind("NewCaptcha", named("captcha")).ok());
    ASSERT_TRUE(routes.Bind("GetCaptchaImg", named("image")).ok());
    ASSERT_TRUE(routes.Bind("Logout", named("logout")).ok());
    ASSERT_TRUE(routes
                    .Bind("GetCompany", [](platform::http::Request&,
                                           platform::http::Response&) { throw std::runtime_error("secret detail"); })
                    .ok());
    ASSERT_TRUE(routes
                    .Bind("GetCompanyTotals",
                          [](platform::http::Request&, platform::http::Response& res) {
                            bll::backend::AnswerError(res, bll::NewError(500, 100, ""));
                          })
                    .ok());
    app_ = std::make_unique<Application>(std::move(deps), std::move(routes));
    app_->SetAddr("127.0.0.1:0");
    auto port = app_->Start();
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    port_ = *port;
  }
  void TearDown() override {
    if (app_) app_->Stop();
  }

  std::string sign(const std::string& iss, int64_t exp, const std::string& key = kKey) {
    platform::jwt::Claims c;
    c.Set("iss", iss).Set("iat", kNow - 100).Set("exp", exp);
    return platform::jwt::SignHs256(c, key).value_or("");
  }
  std::string bearer(const std::string& iss, int64_t exp = kNow + 1000) { return "Bearer " + sign(iss, exp); }

  platform::http::ClientResponse call(const std::string& method, const std::string& path,
                                      platform::http::Headers headers = {}) {
    platform::http::ClientRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.headers = std::move(headers);
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : platform::http::ClientResponse{};
  }
  platform::http::ClientResponse get(const std::string& path, const std::string& auth) {
    return call("GET", path, {{kAuthHeader, auth}});
  }

  std::atomic<int64_t> now_{kNow};
  MapUsers users_;
  std::vector<std::string> kicked_, expired_;
  std::unique_ptr<infras::repos::TokenRepo> tokens_;
  std::unique_ptr<Application> app_;
  int port_ = 0;
};

// Catches: any refusal with another status, number or text than the
// console expects, a token of another key, of "alg":"none" or expired
// accepted (or revived by renewal), the company tested after the
// blacklist, and a fresh token handed to a refused caller.
TEST_F(CompanyChainTest, AnswerTable) {
  std::string good = sign("u2", kNow + 1000);
  std::string none = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + good.substr(good.find('.') + 1);
  none = none.substr(0, none.rfind('.') + 1);
  platform::jwt::Claims numeric;
  numeric.Set("iss", int64_t{7}).Set("exp", kNow + 1000);
  platform::jwt::Claims no_exp_claims;
  no_exp_claims.Set("iss", "u2");
  const std::string malformed = R"({"errno":101,"errmsg":"Authorization header is malformat"})";
  struct Row {
    const char* name;
    std::string auth;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"no header", "", 401, R"({"errno":101,"errmsg":"No authorization header"})"},
      {"scheme only", "Bearer", 401, malformed},
      {"lower-case scheme", "bearer " + good, 401, malformed},
      {"double blank", "Bearer  " + good, 401, malformed},
      {"other key", "Bearer " + sign("u2", kNow + 1000, kKey + "x"), 401,
       R"({"errno":101,"errmsg":"signature is invalid"})"},
      {"alg none", "Bearer " + none, 401, ""},
      {"expired, in the renewal window", bearer("u2", kNow - 1), 401, R"({"errno":101,"errmsg":"token is expired"})"},
      {"iss not text", "Bearer " + platform::jwt::SignHs256(numeric, kKey).value_or(""), 400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"unknown user", bearer("nobody"), 401, R"({"errno":101,"errmsg":"unauthorized"})"},
      {"no company", bearer("nc", kNow + 10), 500, R"({"errno":290,"errmsg":"company not exist"})"},
      {"expired company", bearer("ex", kNow + 10), 500, R"({"errno":292,"errmsg":"company has expired"})"},
      {"blacklisted in expired company", bearer("exbl", kNow + 10), 500,
       R"({"errno":292,"errmsg":"company has expired"})"},
      {"blacklisted", bearer("bl", kNow + 10), 500, R"({"errno":206,"errmsg":"user in black list"})"},
      {"company role 1", bearer("u1", kNow + 10), 500, R"({"errno":294,"errmsg":"Not the company administrator"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rsp = get(kUsers, r.auth);
    EXPECT_EQ(rsp.status, r.status);
    if (!r.body.empty()) {
      EXPECT_EQ(rsp.body, r.body);
    }
    // Rows from "no company" on are in the renewal window: refused, they
    // get no fresh token.
    EXPECT_EQ(rsp.Header("New_token"), "");
  }
  // A token without "exp" does not validate at all, and is refused with
  // the plain refusal rather than a text of its own.
  auto no_exp = get(kUsers, "Bearer " + platform::jwt::SignHs256(no_exp_claims, kKey).value_or(""));
  EXPECT_EQ(no_exp.status, 401);
  EXPECT_EQ(no_exp.body, R"({"errno":101,"errmsg":"unauthorized"})");

  for (const char* id : {"u2", "u3"}) {
    SCOPED_TRACE(id);
    auto ok = get(kUsers, bearer(id));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(json::parse(ok.body), json({{"who", id}}));
  }
  users_.fail = true;
  EXPECT_EQ(get(kUsers, bearer("u2")).body, R"({"errno":100,"errmsg":"connection lost"})");
}

// Catches: the expired company's sign-out or blacklisting skipped, or a
// failing sign-out changing the answer.
TEST_F(CompanyChainTest, ExpiredCompanySignsOutAndBlacklists) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(get(kUsers, bearer("ex")).status, 500);
  EXPECT_EQ(kicked_, (std::vector<std::string>{"old", "old"}));
  EXPECT_EQ(expired_, (std::vector<std::string>{"old", "old"}));
  EXPECT_TRUE(get(kUsers, bearer("u2")).status == 200);
  EXPECT_EQ(kicked_.size(), 2u);
}

// Catches: renewal off by one at the 300-s edge, and a renewed token that
// does not validate or names someone else.
TEST_F(CompanyChainTest, RenewalAtTheEdge) {
  auto late = get(kUsers, bearer("u3", kNow + 299));
  EXPECT_EQ(late.status, 200);
  std::string fresh = late.Header("New_token");
  ASSERT_FALSE(fresh.empty());
  auto claims = tokens_->Validate(fresh);
  ASSERT_TRUE(claims.ok()) << claims.status().ToString();
  EXPECT_EQ(claims->GetString("iss"), "u3");
  EXPECT_EQ(claims->GetInt("exp"), kNow + 1800);
  EXPECT_EQ(get(kUsers, bearer("u3", kNow + 301)).Header("New_token"), "");
}

// Catches: the open routes asking for a token (or a path merely like them
// passing without one), CORS behind the check, 404 or 405 before the
// check, the static segment losing to ":id", a thrown text leaked, an
// empty reason serialised, and a HEAD answer with a body.
TEST_F(CompanyChainTest, ChainAnswers) {
  auto capture = std::make_shared<Capture>();
  osvik::log::Std().AddMuxer(capture);
  const std::string token = bearer("u2");
  const std::string v1 = "/zerin_admin/api/v1";
  struct Row {
    const char* method;
    std::string path;
    bool with_token;
    int status;
    const char* body;  // "" = not checked
  };
  const Row rows[] = {
      {"GET", v1 + "/captcha/", false, 200, R"({"route":"captcha","id":""})"},
      {"GET", v1 + "/captcha/image/abc", false, 200, ""},
      {"GET", v1 + "/captcha/image/abc/def", false, 401, ""},
      {"POST", v1 + "/logout", false, 401, ""},
      {"GET", v1 + "/zerin/users/login", false, 401, ""},
      {"GET", v1 + "/zerin/users/captcha", false, 401, ""},
      {"GET", v1 + "/nowhere", false, 401, ""},
      {"GET", v1 + "/nowhere", true, 404, R"({"message":"Not Found"})"},
      {"DELETE", v1 + "/zerin/users", false, 401, ""},
      {"DELETE", v1 + "/zerin/users", true, 405, R"({"message":"Method Not Allowed"})"},
      {"GET", v1 + "/zerin/users/", true, 200, R"({"who":"u2"})"},
      {"GET", v1 + "/zerin/users/blacklist", true, 200, R"({"route":"blacklist","id":""})"},
      {"GET", v1 + "/zerin/users/u7", true, 200, R"({"id":"u7","route":"user"})"},
      {"GET", v1 + "/zerin/company", true, 500, R"({"message":"Internal Server Error"})"},
      {"GET", v1 + "/zerin/totals", true, 500, R"({"errno":100})"},
      {"OPTIONS", v1 + "/zerin/users", false, 204, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    platform::http::Headers h;
    if (r.with_token) h.emplace(kAuthHeader, token);
    auto rsp = call(r.method, r.path, h);
    EXPECT_EQ(rsp.status, r.status);
    if (*r.body) {
      EXPECT_EQ(json::parse(rsp.body), json::parse(r.body));
    }
    EXPECT_EQ(rsp.Header("Access-Control-Allow-Origin"), "*");
  }
  auto head = call("HEAD", v1 + "/nowhere");
  EXPECT_EQ(head.status, 401);
  EXPECT_EQ(head.body, "");

  // The refusal's line: the wire status and the error's text.
  (void)call("GET", v1 + "/zerin/users?probe=1");
  bool seen = false;
  for (const std::string& line : capture->Lines()) {
    if (line.find("probe=1") == std::string::npos) continue;
    auto j = nlohmann::ordered_json::parse(line.substr(line.find('{')));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "id", "remote_ip", "host", "method", "uri", "user_agent",
                                              "status", "error", "latency", "latency_human", "bytes_in", "bytes_out"}));
    EXPECT_EQ(j["status"], 401);
    EXPECT_EQ(j["error"], "<Error(http:401 code:101 reason:No authorization header)>");
    seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace company::api
