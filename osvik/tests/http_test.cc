// The HTTP call helpers against the scripted fake server: which headers and
// body go out, answers with error statuses, time-outs, encoding failures.
#include "osvik/utils/http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/fake_http_server.h"

namespace osvik::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class OsvikHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start().ok()); }
  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
  testing_util::FakeHttpServer server_;
};

// Without a value: no body, no Content-Type, and the caller's header map is
// neither extended nor ignored.
TEST_F(OsvikHttpTest, NoValueSendsNoBodyAndNoContentType) {
  server_.Answer("GET", "/manager_private/api/v1/user", {200, {}, R"({"ok":1})"});
  Headers h{{"x-us-token", "u1_abc"}};
  auto rsp = CallJSONAPI("GET", Url("/manager_private/api/v1/user"), nullptr, &h, 3s);
  ASSERT_TRUE(rsp.ok()) << rsp.status().ToString();
  EXPECT_EQ(rsp->status, 200);
  EXPECT_EQ(rsp->body, R"({"ok":1})");
  EXPECT_EQ(h.size(), 1u);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "");
  EXPECT_EQ(reqs[0].Header("x-us-token"), "u1_abc");
}

// With a value: the JSON text goes out marked as JSON, and the caller's map
// holds the Content-Type entry afterwards (one value, replacing any).
TEST_F(OsvikHttpTest, ValueIsSentAsJsonAndHeaderMapChangesInPlace) {
  server_.Answer("POST", "/zone/api/v1/upload", {200, {}, "{}"});
  Headers h{{"Authorization", "Bearer t"}, {"content-type", "text/plain"}};
  json v{{"task_id", "t1"}, {"size", 42}};
  auto rsp = CallJSONAPI("POST", Url("/zone/api/v1/upload"), &v, &h, 3s);
  ASSERT_TRUE(rsp.ok()) << rsp.status().ToString();
  EXPECT_EQ(platform::http::HeaderValues(h, "Content-Type"), std::vector<std::string>{"application/json"});
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(json::parse(reqs[0].body), v);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer t");

  auto no_map = CallJSONAPI("PUT", Url("/zone/api/v1/upload"), &v, nullptr, 3s);
  ASSERT_TRUE(no_map.ok());
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(server_.Requests()[1].Header("Content-Type"), "application/json");
}

// Error statuses are answers, with their bodies; only transport failures
// are errors.
TEST_F(OsvikHttpTest, ErrorStatusesAreAnswers) {
  server_.Answer("GET", "/missing", {404, {}, R"({"errno":404,"errmsg":"no"})"});
  server_.Answer("POST", "/broken", {500, {}, R"({"errno":100,"errmsg":"internal"})"});
  auto a = CallAPI("GET", Url("/missing"), "", nullptr, 3s);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(json::parse(a->body)["errmsg"], "no");
  auto b = CallAPI("POST", Url("/broken"), "raw", nullptr, 3s);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->status, 500);
  EXPECT_EQ(server_.Requests()[1].body, "raw");
}

// A peer slower than the time-out gives kTimeout, not a late answer.
TEST_F(OsvikHttpTest, TimeOut) {
  testing_util::FakeReply slow{200, {}, "{}"};
  slow.delay = 1500ms;
  server_.Answer("GET", "/slow", slow);
  auto start = std::chrono::steady_clock::now();
  auto rsp = CallJSONAPI("GET", Url("/slow"), nullptr, nullptr, 300ms);
  EXPECT_EQ(rsp.status().code(), platform::Code::kTimeout) << rsp.status().ToString();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);  // the client's timer is coarse
}

// A value that cannot be JSON is refused before anything is sent; a URL the
// request builder refuses is an error too.
TEST_F(OsvikHttpTest, RefusedBeforeSending) {
  json bad{{"name", "\xff"}};
  Headers h;
  auto rsp = CallJSONAPI("POST", Url("/x"), &bad, &h, 3s);
  EXPECT_EQ(rsp.status().code(), platform::Code::kInvalid);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(CallAPI("GET", "ftp://127.0.0.1/x", "", nullptr, 1s).status().code(), platform::Code::kInvalid);
  EXPECT_FALSE(CallAPI("GET", "http://127.0.0.1:1/x", "", nullptr, 1s).ok());
}

}  // namespace
}  // namespace osvik::http
