// The transfer, notification and zone clients against scripted fakes.
#include "infras/rpc/service_rpcs.h"

#include "infras/repos/login_repo.h"
#include "infras/repos/password_repo.h"

#include <gtest/gtest.h>

#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "transfer/msg/settings.h"

namespace infras::rpc {
namespace {

using testing_util::FakeHttpServer;
using testing_util::FakeReply;

// Catches the ids or the acting operator lost on a package deletion, and a
// body sent with the reload notice.
TEST(ServiceRpcsTest, TransferAndNotification) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  fake.SetUnscriptedReply(FakeReply{200, {}, "{}"});
  // Both clients use the same fake one after the other, so the deletion is recorded as request 0
  // and the reload notice as request 1.
  auto del = TransferRPC(fake.BaseUrl()).DeletePackages({"p1", "p2"}, "u1", "c1");
  ASSERT_TRUE(del.ok()) << del.status().ToString();
  auto mail = NotificationRPC(fake.BaseUrl()).MailServerConfigChanged();
  ASSERT_TRUE(mail.ok()) << mail.status().ToString();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/transfer_private/api/v1/packages");
  // The ids form a bare JSON array, not an object with a named member. The operator and the
  // company travel only as headers.
  EXPECT_EQ(reqs[0].body, R"(["p1","p2"])");
  EXPECT_EQ(reqs[0].Header("operator"), "u1");
  EXPECT_EQ(reqs[0].Header("company_id"), "c1");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/notification_private/api/v1/mail_server_config");
  EXPECT_EQ(reqs[1].body, "");
}

// Catches a token the zone cannot check (claims, key, expiry), and a call
// sent without a manager code.
TEST(ServiceRpcsTest, ZoneTokenAndCalls) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  fake.Answer("GET", "/zone/api/v1/nodes", FakeReply{200, {}, R"({"total":2,"nodes":[{"id":"n1"},{"id":"n2"}]})"});
  domain::models::Zone z;
  z.id = "zone-1";
  z.host = fake.BaseUrl();
  z.secret_key = "zone-secret";
  const std::string prefix = transfer::kDefaultZoneTokenKeyPrefix;
  // Pins the length of the prefix. It is part of the signing key, so a changed prefix would make
  // tokens that a zone using the old one refuses.
  EXPECT_EQ(prefix.size(), 21u);
  int64_t now = 1700000000;
  // The clock is passed in, so the expiry can be checked to the second. The lambda refers to the
  // local variable, which must outlive the client.
  ZoneRPC rpc(z, "mc-code", prefix, [&] { return now; });
  auto nodes = rpc.GetNodes();
  ASSERT_TRUE(nodes.ok()) << nodes.status().ToString();
  EXPECT_EQ(nodes->total, 2);
  ASSERT_EQ(nodes->nodes.size(), 2u);
  EXPECT_EQ(nodes->nodes[1].id, "n2");
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string auth = reqs[0].Header("Authorization");
  // "Bearer " has seven characters and the token starts at index 7. The assertion is fatal because
  // substr(7) throws on a shorter header.
  ASSERT_EQ(auth.substr(0, 7), "Bearer ");
  platform::jwt::VerifyOptions opts;
  // The issuer is the manager code and the audience is the zone's id. The check runs at the same
  // fixed time as the signing, so the real clock plays no part.
  opts.issuer = "mc-code";
  opts.audience = "zone-1";
  opts.require_exp = true;
  opts.now = now;
  auto v = platform::jwt::VerifyHs256(auth.substr(7), prefix + "zone-secret", opts);
  ASSERT_TRUE(v.ok()) << v.message;
  EXPECT_EQ(v.claims.GetString("aud").value_or(""), "zone-1");
  // The token lives 600 s: signed at 1700000000, it expires at 1700000600.
  EXPECT_EQ(v.claims.GetInt("exp").value_or(0), now + 600);
  // Only the secret differs from the successful check above, so the refusal comes from the
  // signature and not from a claim.
  EXPECT_FALSE(platform::jwt::VerifyHs256(auth.substr(7), prefix + "other-secret", opts).ok());
  // One second past the expiry, 1700000601, with the right key again, so only the time can cause
  // the refusal.
  opts.now = now + 601;
  EXPECT_FALSE(platform::jwt::VerifyHs256(auth.substr(7), prefix + "zone-secret", opts).ok());

  // With an empty manager code the call fails before anything is sent: the fake still counts only
  // the one request from GetNodes.
  ZoneRPC nocode(z, "", prefix, [&] { return now; });
  auto refused = nocode.GetNode("n1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "should set zerin manager code first");
  EXPECT_EQ(fake.Requests().size(), 1u);
  // Back to the client that has a code. The call fails, but the fake still records its target,
  // which is all this step needs: the slash in the id must arrive as "%2F".
  auto edit = rpc.EditNode("n/1", Json{{"description", "d"}});
  EXPECT_FALSE(edit.ok());  // unscripted: 404
  EXPECT_EQ(fake.Requests().back().target, "/zone/api/v1/nodes/n%2F1");
}

// Catches a password change sent elsewhere than "/password", or a refusal
// answered as success.
TEST(ServiceRpcsTest, PasswordRepoForwardsToTheManagementService) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  // Two one-time answers for the same path are used up in the order they are scripted: the first
  // change succeeds, the second is refused.
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password", FakeReply{200, {}, "{}"});
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password", FakeReply{400, {}, R"({"errno":7,"errmsg":"weak"})"});
  infras::repos::PasswordRepo repo(fake.BaseUrl());
  EXPECT_TRUE(repo.Alter({"u1", "n3w"}).ok());
  auto s = repo.Alter({"u1", "x"});
  EXPECT_FALSE(s.ok());
  // The repository passes the refusal on as plain status text, so the HTTP status, code and reason
  // must all be in the message.
  EXPECT_EQ(s.message(), "<Error(http:400 code:7 reason:weak)>");
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"user_id":"u1","password_new":"n3w"})");
}

// A zone record that points at the given fake, shared by the tests below. They call it after
// Start, when the base address is known.
domain::models::Zone zoneAt(const FakeHttpServer& fake) {
  domain::models::Zone z;
  z.id = "zone-1";
  z.host = fake.BaseUrl();
  z.secret_key = "zone-secret";
  return z;
}

// Catches a node member dropped or misread, and a malformed node answered
// as success.
TEST(ServiceRpcsTest, ZoneNodeRecord) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  // The numbers all differ, so two swapped members show up in the comparison below. The member
  // "unknown" must be skipped without an error.
  fake.Answer("GET", "/zone/api/v1/nodes/n1", FakeReply{200, {}, R"({
      "id":"n1","public_address":"203.0.113.5","interface_address":"10.0.0.5","rx_bandwidth":100,
      "tx_bandwidth":200,"description":"rack 4","last_login_at":1700000000,"is_online":true,
      "version":"3.1","kesto_version":"2.0","os":"Debian 12","uptime":3600,"cpu_usage":12,"mem_usage":34,
      "total_storage_size":5000,"free_storage_size":4000,"rx_bandwidth_usage":7,"tx_bandwidth_usage":8,
      "upload_tasks_num":2,"download_tasks_num":3,"unknown":"ignored"})"});
  // A string where a number belongs. In the list below, an id of 7 is a number where a string
  // belongs, and that one bad node fails the whole list.
  fake.Answer("GET", "/zone/api/v1/nodes/bad", FakeReply{200, {}, R"({"id":"bad","cpu_usage":"high"})"});
  fake.Answer("GET", "/zone/api/v1/nodes", FakeReply{200, {}, R"({"total":1,"nodes":[{"id":7}]})"});
  ZoneRPC rpc(zoneAt(fake), "mc-code", transfer::kDefaultZoneTokenKeyPrefix, [] { return int64_t{1700000000}; });
  auto n = rpc.GetNode("n1");
  ASSERT_TRUE(n.ok()) << n.status().ToString();
  // Turned back into JSON, the record is compared as text, which checks names, values and member
  // order at once and shows that "unknown" was not kept.
  Json back = *n;
  EXPECT_EQ(back.dump(),
            R"({"id":"n1","public_address":"203.0.113.5","interface_address":"10.0.0.5","rx_bandwidth":100,)"
            R"("tx_bandwidth":200,"description":"rack 4","last_login_at":1700000000,"is_online":true,)"
            R"("version":"3.1","kesto_version":"2.0","os":"Debian 12","uptime":3600,"cpu_usage":12,"mem_usage":34,)"
            R"("total_storage_size":5000,"free_storage_size":4000,"rx_bandwidth_usage":7,"tx_bandwidth_usage":8,)"
            R"("upload_tasks_num":2,"download_tasks_num":3})");
  auto bad = rpc.GetNode("bad");
  ASSERT_FALSE(bad.ok());
  // The zone answered 200, so this is a decoding failure and not a refusal. It must not look like
  // a decision of the zone.
  EXPECT_FALSE(bad.failure().refused.has_value());
  auto list = rpc.GetNodes();
  ASSERT_FALSE(list.ok());
  EXPECT_FALSE(list.failure().refused.has_value());
}

// Catches a silent zone holding the caller past the zone client's 5-s
// deadline (or cut at the management service's 3 s), and a retried call.
TEST(ServiceRpcsTest, SilentZoneTimesOutAfterFiveSecondsWithoutRetry) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  // The answer takes 8 s, longer than the client's 5 s deadline, so a call that waits for it
  // breaks the upper bound below.
  fake.Answer("GET", "/zone/api/v1/nodes",
              FakeReply{200, {}, R"({"total":0,"nodes":[]})", "application/json", std::chrono::milliseconds(8000)});
  ZoneRPC rpc(zoneAt(fake), "mc-code", transfer::kDefaultZoneTokenKeyPrefix, [] { return int64_t{1700000000}; });
  auto start = std::chrono::steady_clock::now();
  auto r = rpc.GetNodes();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok());
  // The lower bound leaves 100 ms of slack under 5 s and rules out a cut at 3 s. The upper bound
  // lies below the 8 s answer and also below two full waits of 5 s.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7500));
  EXPECT_EQ(fake.RequestsTo("GET", "/zone/api/v1/nodes").size(), 1u);
}

// Catches a refused sign-in answered without the failed-login count, the
// serving request's credentials passed on, and a success taken for a
// refusal.
TEST(ServiceRpcsTest, LoginRepoSignsInThroughTheManagementService) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  const std::string path = "/manager_private/api/v1/login";
  // A body with a token still counts as a plain success: the status is ok and no refusal is set.
  fake.AnswerOnce("POST", path, FakeReply{200, {}, R"({"token":"dropped"})"});
  fake.AnswerOnce("POST", path, FakeReply{401, {}, R"({"errno":120,"errmsg":"wrong password","err_cnt":3})"});
  infras::repos::LoginRepo repo(fake.BaseUrl());
  // Of these three headers only X-Real-IP may reach the management service. The other two belong
  // to the request being served.
  platform::http::Headers serving{
      {"Authorization", "Bearer admin-token"}, {"X-Real-IP", "10.0.0.9"}, {"Host", "console.example"}};
  domain::models::LoginReq req{"acc", "a@example.com", "pw", "linux", "debian"};
  auto ok = repo.Login(&serving, req);
  EXPECT_TRUE(ok.status.ok()) << ok.status.ToString();
  EXPECT_FALSE(ok.refused.has_value());
  auto refused = repo.Login(&serving, req);
  EXPECT_FALSE(refused.status.ok());
  ASSERT_TRUE(refused.refused.has_value());
  EXPECT_EQ(refused.refused->http_code, 401);
  EXPECT_EQ(refused.refused->code, 120);
  EXPECT_EQ(refused.refused->reason, "wrong password");
  // Here the count sits inside the refusal itself. It is missing from the message text, so callers
  // must read it from this field.
  EXPECT_EQ(refused.refused->err_cnt, 3);
  EXPECT_EQ(refused.status.message(), "<Error(http:401 code:120 reason:wrong password)>");
  EXPECT_TRUE(repo.Logout().ok());
  auto reqs = fake.RequestsTo("POST", path);
  // Counts only requests to the login path: the two sign-ins. Logout, called just before, must not
  // add one there.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body,
            R"({"account":"acc","email":"a@example.com","password":"pw","os_type":"linux","os_detail":"debian"})");
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  EXPECT_EQ(reqs[0].Header("X-Real-IP"), "10.0.0.9");
  EXPECT_NE(reqs[0].Header("Host"), "console.example");
}

}  // namespace
}  // namespace infras::rpc
