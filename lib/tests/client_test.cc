/*
 * Runs the HTTP call helpers against a fake server and checks both sides of each exchange. A test
 * first tells the server what to answer for a method and path, then makes the call, then reads the
 * status or reply and, where it matters, the requests the server recorded. The answer must be set
 * before the call. The last test needs no server, since its calls fail before any reply.
 */
#include "lib/http/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_http_server.h"

namespace lib::http {
namespace {

using platform::Code;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using namespace std::chrono_literals;

FakeReply reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.delay = delay;
  return r;
}

// GoogleTest builds a new fixture for each test, so every test gets its own server and the request
// counts below start from zero.
class LibHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start().ok()); }
  void TearDown() override { fake_.Stop(); }
  std::string url(const std::string& path) const { return fake_.BaseUrl() + path; }
  FakeHttpServer fake_;
};

// A GET without a value carries no body and no Content-Type, and the
// caller's header map stays as it was.
TEST_F(LibHttpTest, GetWithoutValueLeavesHeadersAlone) {
  fake_.Answer("GET", "/users", reply(200, "[]"));
  Headers h{{"x-us-token", "u1_t"}, {"Accept", "text/plain"}};
  // The call gets h by pointer and could change it, so the comparison needs a copy taken
  // beforehand.
  const Headers before = h;
  auto r = CallJSONAPI("GET", url("/users"), nullptr, &h, 5s);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(h, before);
  auto got = fake_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].headers.count("content-type"), 0u);
  EXPECT_EQ(got[0].Header("x-us-token"), "u1_t");
  EXPECT_EQ(got[0].Header("accept"), "text/plain") << "the given set replaces the client's own";
}

// The JSON form replaces any Content-Type, in the caller's own map.
TEST_F(LibHttpTest, JsonValueSetsContentTypeInCallersMap) {
  fake_.Answer("PUT", "/users/1", reply(200, "{}"));
  Headers h{{"Content-Type", "text/plain"}, {"operator", "admin"}};
  nlohmann::json v = {{"name", "eve"}, {"age", nullptr}};
  auto r = CallJSONAPI("PUT", url("/users/1"), &v, &h, 5s);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // Comparing the whole list of values, not just the first, also catches a text/plain left beside
  // the new value.
  EXPECT_EQ(platform::http::HeaderValues(h, "content-type"), std::vector<std::string>{"application/json"});
  auto got = fake_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(platform::http::HeaderValues(got[0].headers, "content-type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(got[0].Header("operator"), "admin");
  EXPECT_EQ(nlohmann::json::parse(got[0].body), v);

  // No map given: a fresh one carries the Content-Type.
  fake_.Answer("POST", "/n", reply(200, "{}"));
  nlohmann::json one = 1;
  ASSERT_TRUE(CallJSONAPI("POST", url("/n"), &one, nullptr, 5s).ok());
  // The server still holds the earlier PUT, so the request is picked by method and path.
  EXPECT_EQ(fake_.RequestsTo("POST", "/n").at(0).Header("content-type"), "application/json");
}

TEST_F(LibHttpTest, EncodingFailureSendsNothing) {
  // The byte 0xFF never occurs in valid UTF-8, so this string cannot be written as JSON.
  nlohmann::json bad = std::string("\xff not utf-8");
  Headers h;
  auto r = CallJSONAPI("POST", url("/x"), &bad, &h, 5s);
  EXPECT_EQ(r.status().code(), Code::kInvalid);
  EXPECT_TRUE(fake_.Requests().empty());
}

// Error statuses are answers, not failures; the body is the peer's error
// document.
TEST_F(LibHttpTest, ErrorStatusesAreAnswers) {
  fake_.Answer("GET", "/gone", reply(404, R"({"errno":404,"errmsg":"no such user"})"));
  fake_.Answer("POST", "/fail", reply(500, R"({"errno":100,"errmsg":"internal"})"));
  for (auto [method, path, status] : {std::tuple{"GET", "/gone", 404}, std::tuple{"POST", "/fail", 500}}) {
    auto r = CallAPI(method, url(path), "", nullptr, 5s);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->status, status);
    auto body = FetchBody(*r);
    ASSERT_TRUE(body.ok());
    EXPECT_NE(body->find("errmsg"), std::string::npos) << *body;
  }
}

TEST_F(LibHttpTest, TimeOuts) {
  fake_.Answer("GET", "/slow", reply(200, "{}", 1000ms));
  // The reply is held for 1000 ms against a limit of 200 ms, so the limit must end the call.
  auto late = CallAPI("GET", url("/slow"), "", nullptr, 200ms);
  EXPECT_EQ(late.status().code(), Code::kTimeout) << late.status().ToString();

  fake_.Answer("GET", "/lazy", reply(200, "{}", 400ms));
  // A zero taken as a deadline already reached would fail here, because the reply takes 400 ms.
  auto patient = CallAPI("GET", url("/lazy"), "", nullptr, 0ms);
  ASSERT_TRUE(patient.ok()) << "0 means no overall limit: " << patient.status().ToString();
  EXPECT_EQ(patient->status, 200);
}

TEST(LibHttp, BadInputAndTransportErrors) {
  // A method may not contain a space; kInvalid rather than kIo shows that the input was refused,
  // not the connection.
  EXPECT_EQ(CallAPI("GE T", "http://127.0.0.1:1/", "", nullptr, 1s).status().code(), Code::kInvalid);
  EXPECT_EQ(CallAPI("GET", "not a url", "", nullptr, 1s).status().code(), Code::kInvalid);
  // This relies on nothing listening on port 1 of the local machine.
  EXPECT_EQ(CallAPI("GET", "http://127.0.0.1:1/", "", nullptr, 1s).status().code(), Code::kIo);
}

}  // namespace
}  // namespace lib::http
