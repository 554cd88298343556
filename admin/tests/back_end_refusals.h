// The refusals both back ends answer before routing, as one table: JSON
// nested too deeply (the binding's syntax error) and bodies over their
// route class's limit (413), with the program's default limits.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/body_limit_setting.h"
#include "platform/http/client.h"
#include "testing/hostile_bodies.h"
#include "testing/raw_http.h"

namespace admin::testing {

using CallBodyFn = std::function<platform::http::ClientResponse(const std::string& method, const std::string& path,
                                                                const std::string& body)>;

// `v1` is the back end's prefix. Every route named is one of both tables.
inline void ExpectBackEndRefusals(const std::string& v1, const CallBodyFn& call) {
  using nlohmann::json;
  constexpr size_t kSignIn = platform::http::kSmallBodyBytes;
  constexpr size_t kRecord = size_t{4} << 20;
  constexpr size_t kPicture = (size_t{10} << 20) + platform::http::kMultipartOverheadBytes;
  const json too_large = {{"errno", 107}, {"errmsg", "code=413, message=Request Entity Too Large"}};
  struct Route {
    const char* method;
    const char* path;
    size_t limit;
  } routes[] = {
      {"POST", "/login", kSignIn},
      {"POST", "/captcha", kSignIn},
      {"POST", "/token_refresh", kSignIn},
      {"PUT", "/password", kRecord},
      {"PUT", "/zerin/users/blacklist", kRecord},
      {"POST", "/pic", kPicture},
      {"POST", "/no/such/route", kSignIn},
  };
  for (const auto& r : routes) {
    const std::string where = std::string(r.method) + " " + r.path;
    // Nested too deeply: the syntax error at the first bracket too deep,
    // unless the body is over the route's limit anyway.
    for (const auto& hostile : testing_util::DeepJsonBodies()) {
      auto rsp = call(r.method, v1 + r.path, hostile.body);
      if (hostile.body.size() > r.limit) {
        EXPECT_EQ(rsp.status, 413) << where << " " << hostile.what;
        EXPECT_EQ(json::parse(rsp.body, nullptr, false), too_large) << where << " " << rsp.body;
        continue;
      }
      const size_t offset = hostile.what.find("arrays") != std::string::npos ? 512 : 512 * 5;
      EXPECT_EQ(rsp.status, 400) << where << " " << hostile.what;
      EXPECT_EQ(rsp.body, R"({"errno":107,"errmsg":"code=400, message=Syntax error: offset=)" + std::to_string(offset) +
                              R"(, error=exceeded max depth"})")
          << where << " " << hostile.what;
    }
    // One byte over the limit is refused; at the limit the route answers.
    auto over = call(r.method, v1 + r.path, std::string(r.limit + 1, ' '));
    EXPECT_EQ(over.status, 413) << where;
    EXPECT_EQ(json::parse(over.body, nullptr, false), too_large) << where << " " << over.body;
    EXPECT_EQ(over.Header("Access-Control-Allow-Origin"), "*") << where;
    auto at = call(r.method, v1 + r.path, std::string(r.limit, ' '));
    EXPECT_NE(at.status, 413) << where;
    EXPECT_NE(at.status, 0) << where;
  }
}

// What the server refuses before it parses a request (framing it cannot
// read or trust, a request line or head too long): answered as the binding
// answers its refusals, with the refusal's status and the cross-origin
// header, and the connection closed. `port` is the program's.
inline void ExpectBackEndFramingRefusals(const std::string& v1, int port) {
  using nlohmann::json;
  struct Row {
    const char* what;
    std::string sent;
    int status;
    const char* message;
  } rows[] = {
      {"no version", "POST " + v1 + "/login\r\n\r\n", 400, "Bad Request"},
      {"bare CR in a value",
       "POST " + v1 + "/login HTTP/1.1\r\nOrigin: https://a.test\r\nX: a\rContent-Length: 2\r\n\r\n{}", 400,
       "Bad Request"},
      {"request line over 8 KiB", "GET " + v1 + "/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414,
       "URI Too Long"},
      {"header line over 8 KiB", "GET " + v1 + "/information HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
       431, "Request Header Fields Too Large"},
  };
  for (const Row& r : rows) {
    testing_util::RawReply reply = testing_util::RawSend(port, {r.sent});
    EXPECT_EQ(reply.status, r.status) << r.what << "\n" << reply.bytes.substr(0, 300);
    const json want = {{"errno", 107}, {"errmsg", "code=" + std::to_string(r.status) + ", message=" + r.message}};
    EXPECT_EQ(json::parse(reply.body, nullptr, false), want) << r.what << " " << reply.body;
    EXPECT_NE(reply.bytes.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << r.what;
    EXPECT_TRUE(reply.closed && reply.says_close) << r.what;
    EXPECT_EQ(reply.answers, 1) << r.what;
  }
}

}  // namespace admin::testing
