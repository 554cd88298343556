// The cross-origin step in a real server chain: preflights answered before
// a token check, and the allow-origin headers on every kind of answer.
#include "platform/http/cors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"

namespace platform::http {
namespace {

// A server with the step first and a token check behind it that refuses
// every request without "Authorization", as the back ends chain them.
class CorsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.method_not_allowed = true;
    server_ = std::make_unique<Server>(o);
    server_->Use(Cors());
    server_->Use([this](Request& req, Response& res, const Next& next) {
      ++checked_;
      if (req.Header("Authorization").empty()) {
        res.SetJson(401, {{"errno", 101}});
        return;
      }
      next();
    });
    RouteGroup v1 = server_->Group("/api/v1");
    v1.Get("/users", [](Request&, Response& res) { res.SetJson(200, {{"ok", true}}); });
    v1.Get("/boom", [](Request&, Response&) { throw std::runtime_error("boom"); });
    auto port = server_->Start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    port_ = *port;
  }

  ClientResponse Call(const std::string& method, const std::string& path, Headers headers = {}) {
    ClientRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.headers = std::move(headers);
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : ClientResponse{};
  }

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::atomic<int> checked_{0};
};

// Catches: a preflight that reaches the token check (401 for the browser),
// one answered only on routed paths, headers not echoed, or a body sent.
TEST_F(CorsServer, PreflightAnsweredBeforeTheTokenCheckOnAnyPath) {
  for (const char* path : {"/api/v1/users", "/api/v1/nowhere", "/elsewhere/x"}) {
    SCOPED_TRACE(path);
    ClientResponse r = Call("OPTIONS", path,
                            {{"Origin", "http://console"},
                             {"Access-Control-Request-Method", "PUT"},
                             {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Vary"), "Origin");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "authorization,content-type");
    EXPECT_FALSE(r.headers.count("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(r.headers.count("Access-Control-Max-Age"));
    EXPECT_FALSE(r.headers.count("Access-Control-Expose-Headers"));
  }
  EXPECT_EQ(checked_.load(), 0);

  ClientResponse bare = Call("OPTIONS", "/api/v1/users");
  EXPECT_EQ(bare.status, 204);
  EXPECT_FALSE(bare.headers.count("Access-Control-Allow-Headers"));
}

// Catches: the allow-origin header set only on successful answers, so a
// browser cannot read a refusal, a 404, a 405 or a failed handler's 500.
TEST_F(CorsServer, EveryAnswerAllowsAnyOrigin) {
  const Headers token{{"Authorization", "Bearer x"}};
  struct Row {
    const char* method;
    const char* path;
    Headers headers;
    int status;
  };
  const Row rows[] = {
      {"GET", "/api/v1/users", token, 200},   {"GET", "/api/v1/users", {}, 401},
      {"GET", "/api/v1/nowhere", token, 404}, {"POST", "/api/v1/users", token, 405},
      {"GET", "/api/v1/boom", token, 500},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    ClientResponse r = Call(row.method, row.path, row.headers);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Vary"), "Origin");
    EXPECT_FALSE(r.headers.count("Access-Control-Allow-Methods"));
  }
}

}  // namespace
}  // namespace platform::http
