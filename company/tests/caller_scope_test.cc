// The scope every company handler is called with, worked out by Bind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "company/api/auth_middleware.h"
#include "company/api/controllers/bind.h"
#include "platform/http/client.h"
#include "platform/http/server.h"

namespace company::testing {
namespace {

// Catches: a handler's scope carrying the connection's address as
// "X-Real-IP" (a console behind a proxy would be logged by the management
// service as the proxy) instead of the forwarded client address, and the
// operator headers or the rank test lost.
TEST(CallerScope, CarriesTheForwardedClientAddress) {
  platform::http::Server server;
  int64_t role = 2;
  server.Use([&role](platform::http::Request& req, platform::http::Response&, const platform::http::Next& next) {
    domain::models::User caller;
    caller.id = "u9";
    caller.user_name = "Nine";
    caller.company_id = "c1";
    caller.company_role = role;
    req.SetValue(api::kUserKey, caller);
    next();
  });
  server.Root().Get("/scope", [](platform::http::Request& req, platform::http::Response& res) {
    auto scope = api::controllers::CallerScope(req);
    if (!scope.ok()) return res.SetJson(scope.error().http_code, scope.error().code);
    const auto& s = scope.value();
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [k, v] : s.headers) headers[k] = v;
    res.SetJson(200, {{"company_id", s.company_id}, {"headers", headers}});
  });
  auto port = server.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok()) << port.status().ToString();
  auto call = [&](const platform::http::Headers& headers) {
    platform::http::ClientRequest r;
    r.method = "GET";
    r.url = "http://127.0.0.1:" + std::to_string(*port) + "/scope";
    r.headers = headers;
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok());
    return rsp.ok() ? nlohmann::json::parse(rsp->body, nullptr, false) : nlohmann::json();
  };

  auto forwarded = call({{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}});
  EXPECT_EQ(forwarded["company_id"], "c1");
  EXPECT_EQ(forwarded["headers"]["X-Real-IP"], "203.0.113.7");
  EXPECT_EQ(forwarded["headers"]["company_id"], "c1");
  EXPECT_EQ(forwarded["headers"]["operator_id"], "u9");
  EXPECT_EQ(call({})["headers"]["X-Real-IP"], "127.0.0.1");

  role = 1;
  EXPECT_EQ(call({}), 106);
  server.Stop();
}

}  // namespace
}  // namespace company::testing
