// The token check and the pipeline of the platform back end over a real
// server, with administrators in a real auth_user table and tokens signed
// with the program's key: every refusal of the check, renewal at the 300-s
// edge, the open routes, CORS before the check, and the framework answers.
#include "admin/api/auth_middleware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "admin/api/app.h"
#include "admin/api/routes.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/token_repo.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/temp_dir.h"

namespace admin::api {
namespace {

using nlohmann::json;
using testing_util::AdminDb;

constexpr int64_t kNow = 1800000000;
const std::string kKey = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60key-suffix";

class AuthTest : public testing_util::AdminSchemaTest {
 protected:
  void SetUp() override {
    AdminSchemaTest::SetUp();
    admins_ = std::make_unique<infras::repos::BackgroundRepo>(db(AdminDb::kAdmin), db(AdminDb::kZerin));
    tokens_ = std::make_unique<infras::repos::TokenRepo>(kKey, [this] { return now_.load(); });
    AuthDeps deps{"", tokens_.get(), admins_.get(), [this] { return now_.load(); }};
    files_.Write("static/index.html", "<p>console</p>");
    files_.Write("static/app.js", "let x = 1;");
    files_.Write("secret.txt", "outside");
    std::string static_dir = files_.File("static");
    app_ = std::make_unique<Application>(deps, [static_dir](platform::http::RouteGroup& v1) {
      ZerinAdminRoutes(NewAdminRouteTable(), static_dir)(v1);
      v1.Get("/zerin/users", [](platform::http::Request& req, platform::http::Response& res) {
        const auto* u = req.ValueAs<domain::models::AuthUser>(kUserKey);
        res.SetJson(200, json{{"who", u ? u->user_name : ""}});
      });
      v1.Get("/zerin/users/blacklist", [](platform::http::Request&, platform::http::Response& res) {
        res.SetJson(200, json{{"route", "blacklist"}});
      });
      v1.Get("/zerin/users/:id", [](platform::http::Request& req, platform::http::Response& res) {
        res.SetJson(200, json{{"route", "user"}, {"id", req.Param("id")}});
      });
      v1.Get("/captcha", [](platform::http::Request&, platform::http::Response& res) { res.SetJson(200, json{}); });
      v1.Get("/captcha/image/:id",
             [](platform::http::Request&, platform::http::Response& res) { res.SetJson(200, json{}); });
      v1.Get("/boom", [](platform::http::Request&, platform::http::Response&) { throw std::runtime_error("x"); });
    });
    app_->SetAddr("127.0.0.1:0");
    auto port = app_->Start();
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    port_ = *port;
  }
  void TearDown() override {
    if (app_) app_->Stop();
    AdminSchemaTest::TearDown();
  }

  int64_t addAdmin(const std::string& name) {
    domain::models::AuthUser u;
    u.user_name = name;
    u.password = "pw-hash-0f1e2d3c";
    u.email = name + "@x.io";
    auto [id, s] = admins_->CreateAuthUser(u);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return id;
  }

  std::string sign(const std::string& iss, int64_t exp, const std::string& key = kKey) {
    platform::jwt::Claims c;
    c.Set("iss", iss).Set("iat", kNow - 100).Set("exp", exp);
    auto t = platform::jwt::SignHs256(c, key);
    EXPECT_TRUE(t.ok());
    return t.value_or("");
  }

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
  platform::http::ClientResponse get(const std::string& path, const std::string& authorization) {
    return call("GET", path, {{"Authorization", authorization}});
  }

  testing_util::TempDir files_;
  std::atomic<int64_t> now_{kNow};
  std::unique_ptr<infras::repos::BackgroundRepo> admins_;
  std::unique_ptr<infras::repos::TokenRepo> tokens_;
  std::unique_ptr<Application> app_;
  int port_ = 0;
};

// Catches: any refusal with another status, number or text than the
// console expects, a token of another key or of "alg":"none" accepted,
// and a token passing for a later account of the same name.
TEST_F(AuthTest, RefusalTable) {
  int64_t ann = addAdmin("ann");
  const std::string users = "/admin/api/v1/zerin/users";
  std::string good = sign(std::to_string(ann) + "-ann", kNow + 1000);
  // {"alg":"none"} with the same claims and no signature.
  std::string none = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + good.substr(good.find('.') + 1);
  none = none.substr(0, none.rfind('.') + 1);

  struct Row {
    const char* name;
    std::string authorization;
    std::string body;
  };
  const std::string unauthorized = R"({"errno":101,"errmsg":"unauthorized"})";
  const std::string malformed = R"({"errno":101,"errmsg":"Authorization header is malformat"})";
  // Signed with the key, a known account, no "exp": refused with the
  // plain refusal, not a text of its own.
  platform::jwt::Claims no_exp;
  no_exp.Set("iss", std::to_string(ann) + "-ann").Set("iat", kNow - 100);
  const Row rows[] = {
      {"no exp", "Bearer " + platform::jwt::SignHs256(no_exp, kKey).value_or(""), unauthorized},
      {"no header", "", R"({"errno":101,"errmsg":"No authorization header"})"},
      {"scheme only", "Bearer", malformed},
      {"two blanks", "Bearer  " + good, malformed},
      {"lower-case scheme", "bearer " + good, malformed},
      {"trailing part", "Bearer " + good + " x", malformed},
      {"expired", "Bearer " + sign(std::to_string(ann) + "-ann", kNow - 1),
       R"({"errno":101,"errmsg":"token is expired"})"},
      {"other key", "Bearer " + sign(std::to_string(ann) + "-ann", kNow + 1000, kKey + "x"),
       R"({"errno":101,"errmsg":"signature is invalid"})"},
      {"no dash in iss", "Bearer " + sign("ann", kNow + 1000), unauthorized},
      {"unknown name", "Bearer " + sign(std::to_string(ann) + "-bob", kNow + 1000), unauthorized},
      {"id of another account", "Bearer " + sign(std::to_string(ann + 1) + "-ann", kNow + 1000), unauthorized},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rsp = get(users, r.authorization);
    EXPECT_EQ(rsp.status, 401);
    EXPECT_EQ(rsp.body, r.body);
    EXPECT_EQ(rsp.Header("New_token"), "");
  }
  auto alg_none = get(users, "Bearer " + none);
  EXPECT_EQ(alg_none.status, 401);

  auto ok = get(users, "Bearer " + good);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(json::parse(ok.body), json({{"who", "ann"}}));

  // The account is deleted and another of the same name made: the old
  // token names the old id.
  ASSERT_TRUE(admins_->DeleteAuthUser(std::to_string(ann)).ok());
  EXPECT_EQ(get(users, "Bearer " + good).status, 401);
  int64_t ann2 = addAdmin("ann");
  EXPECT_EQ(get(users, "Bearer " + good).body, unauthorized);
  EXPECT_EQ(get(users, "Bearer " + sign(std::to_string(ann2) + "-ann", kNow + 1000)).status, 200);
}

// Catches: renewal off by one at the 300-s edge, a renewed token that does
// not validate or names someone else, and names holding "-" refused.
TEST_F(AuthTest, RenewalAtTheEdgeAndDashedNames) {
  int64_t id = addAdmin("a-b");
  const std::string iss = std::to_string(id) + "-a-b";
  auto late = get("/admin/api/v1/zerin/users", "Bearer " + sign(iss, kNow + 299));
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(json::parse(late.body), json({{"who", "a-b"}}));
  std::string fresh = late.Header("New_token");
  ASSERT_FALSE(fresh.empty());
  auto claims = tokens_->Validate(fresh);
  ASSERT_TRUE(claims.ok()) << claims.status().ToString();
  EXPECT_EQ(claims->GetString("iss"), iss);
  EXPECT_EQ(claims->GetInt("exp"), kNow + 1800);

  auto early = get("/admin/api/v1/zerin/users", "Bearer " + sign(iss, kNow + 301));
  EXPECT_EQ(early.status, 200);
  EXPECT_EQ(early.Header("New_token"), "");
}

// Catches: static files served without a token, or a path that climbs
// out of the static directory (raw or escaped) reaching a file there.
TEST_F(AuthTest, StaticFilesBehindTheTokenAndConfined) {
  int64_t id = addAdmin("ann");
  const std::string token = "Bearer " + sign(std::to_string(id) + "-ann", kNow + 1000);
  EXPECT_EQ(call("GET", "/admin/api/v1/static/app.js").status, 401);
  auto js = call("GET", "/admin/api/v1/static/app.js", {{"Authorization", token}});
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "let x = 1;");
  EXPECT_EQ(call("GET", "/admin/api/v1/static", {{"Authorization", token}}).body, "<p>console</p>");
  for (const char* path : {"/admin/api/v1/static/../secret.txt", "/admin/api/v1/static/%2e%2e/secret.txt",
                           "/admin/api/v1/static/..%2fsecret.txt", "/admin/api/v1/static/missing.js"}) {
    SCOPED_TRACE(path);
    auto rsp = call("GET", path, {{"Authorization", token}});
    EXPECT_NE(rsp.body, "outside");
    EXPECT_EQ(rsp.status, 404);
  }
}

// Catches: the open routes asking for a token (or a path merely like them
// passing without one), CORS behind the check, 404 before the check, the
// static segment losing to ":id", and a throwing handler's text leaked.
TEST_F(AuthTest, PipelineAnswers) {
  int64_t id = addAdmin("ann");
  const std::string token = "Bearer " + sign(std::to_string(id) + "-ann", kNow + 1000);
  struct Row {
    const char* method;
    const char* path;
    bool with_token;
    int status;
    const char* body;  // "" = not checked
  };
  const Row rows[] = {
      {"GET", "/admin/api/v1/captcha", false, 200, ""},
      {"GET", "/admin/api/v1/captcha/", false, 200, ""},
      {"GET", "/admin/api/v1/captcha/image/abc", false, 200, ""},
      {"GET", "/admin/api/v1/captcha/image/abc/def", false, 401, ""},
      {"GET", "/admin/api/v1/zerin/users/login", false, 401, ""},
      {"GET", "/admin/api/v1/nowhere", false, 401, ""},
      {"GET", "/admin/api/v1/nowhere", true, 404, R"({"message":"Not Found"})"},
      {"DELETE", "/admin/api/v1/zerin/users", true, 405, R"({"message":"Method Not Allowed"})"},
      {"GET", "/admin/api/v1/zerin/users/", true, 200, R"({"who":"ann"})"},
      {"GET", "/admin/api/v1/zerin/users/blacklist", true, 200, R"({"route":"blacklist"})"},
      {"GET", "/admin/api/v1/zerin/users/u7", true, 200, R"({"id":"u7","route":"user"})"},
      {"GET", "/admin/api/v1/boom", true, 500, R"({"message":"Internal Server Error"})"},
      {"OPTIONS", "/admin/api/v1/zerin/users", false, 204, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    platform::http::Headers h;
    if (r.with_token) h.emplace("Authorization", token);
    auto rsp = call(r.method, r.path, h);
    EXPECT_EQ(rsp.status, r.status);
    if (*r.body) {
      EXPECT_EQ(json::parse(rsp.body), json::parse(r.body));
    }
    EXPECT_EQ(rsp.Header("Access-Control-Allow-Origin"), "*");
  }
  // Serving goes on after the throwing handler.
  EXPECT_EQ(call("GET", "/admin/api/v1/zerin/users", {{"Authorization", token}}).status, 200);
}

}  // namespace
}  // namespace admin::api
