// The fake HTTP server records what it gets and plays its script.
#include "testing/fake_http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/http/client.h"

namespace testing_util {
namespace {

using platform::http::Call;
using platform::http::ClientRequest;

ClientRequest req(const FakeHttpServer& fake, std::string method, std::string target, std::string body = "") {
  ClientRequest r;
  r.method = std::move(method);
  r.url = fake.BaseUrl() + target;
  r.body = std::move(body);
  return r;
}

// Catches: requests recorded with a wrong method, path, query, header or
// body; scripted status, headers or body not played; one-shot replies not
// used up in order; unscripted routes not answered 404.
TEST(FakeHttpServer, RecordsAndReplays) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  FakeReply ok;
  ok.body = R"({"ret":1})";
  ok.headers.emplace("X-Fake", "yes");
  fake.Answer("GET", "/manager_private/api/v1/auth", ok);
  FakeReply first;
  first.status = 503;
  fake.AnswerOnce("GET", "/manager_private/api/v1/auth", first);
  fake.AnswerWith("POST", "/echo", [](const RecordedRequest& r) {
    FakeReply e;
    e.body = r.body + "|" + r.QueryParam("n");
    return e;
  });

  ClientRequest auth = req(fake, "GET", "/manager_private/api/v1/auth?a=1&b=x%20y");
  auth.headers.emplace("x-us-token", "u1_t");
  auto r1 = Call(auth);
  auto r2 = Call(auth);
  auto r3 = Call(req(fake, "POST", "/echo?n=7", "hello"));
  auto r4 = Call(req(fake, "DELETE", "/nothing"));
  ASSERT_TRUE(r1.ok() && r2.ok() && r3.ok() && r4.ok());
  EXPECT_EQ(r1->status, 503);
  EXPECT_EQ(r2->status, 200);
  EXPECT_EQ(r2->body, R"({"ret":1})");
  EXPECT_EQ(r2->Header("x-fake"), "yes");
  EXPECT_EQ(r3->body, "hello|7");
  EXPECT_EQ(r4->status, 404);

  auto all = fake.Requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].path, "/manager_private/api/v1/auth");
  EXPECT_EQ(all[0].query, "a=1&b=x%20y");
  EXPECT_EQ(all[0].QueryParam("b"), "x y");
  EXPECT_EQ(all[0].Header("X-US-Token"), "u1_t");
  EXPECT_EQ(all[2].body, "hello");
  EXPECT_EQ(all[3].method, "DELETE");
  EXPECT_EQ(fake.RequestsTo("GET", "/manager_private/api/v1/auth").size(), 2u);

  fake.Reset();
  EXPECT_TRUE(fake.Requests().empty());
  auto after = Call(auth);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->status, 404);
}

// Catches: WaitForRequests returning before the requests arrived or hanging
// after, and a scripted delay not applied (a caller with a shorter time-out
// must time out).
TEST(FakeHttpServer, WaitsForRequestsAndDelays) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  FakeReply slow;
  slow.delay = std::chrono::milliseconds(1500);
  fake.Answer("POST", "/slow", slow);

  EXPECT_FALSE(fake.WaitForRequests(1, std::chrono::milliseconds(50)));
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { (void)Call(req(fake, "GET", "/n")); });
  EXPECT_TRUE(fake.WaitForRequests(3, std::chrono::seconds(10)));
  for (auto& t : callers) t.join();

  ClientRequest r = req(fake, "POST", "/slow", "{}");
  r.timeout = std::chrono::milliseconds(200);
  auto rsp = Call(r);
  ASSERT_FALSE(rsp.ok());
  EXPECT_EQ(rsp.status().code(), platform::Code::kTimeout);
  EXPECT_TRUE(fake.WaitForRequests(4, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace testing_util
