// The transfer, notification and zone clients against scripted fakes.
#include "infras/rpc/service_rpcs.h"

#include "infras/repos/password_repo.h"

#include <gtest/gtest.h>

#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "transfer/api/msg/settings.h"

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
  auto del = TransferRPC(fake.BaseUrl()).DeletePackages({"p1", "p2"}, "u1", "c1");
  ASSERT_TRUE(del.ok()) << del.status().ToString();
  auto mail = NotificationRPC(fake.BaseUrl()).MailServerConfigChanged();
  ASSERT_TRUE(mail.ok()) << mail.status().ToString();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/transfer_private/api/v1/packages");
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
  EXPECT_EQ(prefix.size(), 21u);
  int64_t now = 1700000000;
  ZoneRPC rpc(z, "mc-code", prefix, [&] { return now; });
  auto nodes = rpc.GetNodes();
  ASSERT_TRUE(nodes.ok()) << nodes.status().ToString();
  EXPECT_EQ(nodes->total, 2);
  ASSERT_EQ(nodes->nodes.size(), 2u);
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string auth = reqs[0].Header("Authorization");
  ASSERT_EQ(auth.substr(0, 7), "Bearer ");
  platform::jwt::VerifyOptions opts;
  opts.issuer = "mc-code";
  opts.audience = "zone-1";
  opts.require_exp = true;
  opts.now = now;
  auto v = platform::jwt::VerifyHs256(auth.substr(7), prefix + "zone-secret", opts);
  ASSERT_TRUE(v.ok()) << v.message;
  EXPECT_EQ(v.claims.GetString("aud").value_or(""), "zone-1");
  EXPECT_EQ(v.claims.GetInt("exp").value_or(0), now + 600);
  EXPECT_FALSE(platform::jwt::VerifyHs256(auth.substr(7), prefix + "other-secret", opts).ok());
  opts.now = now + 601;
  EXPECT_FALSE(platform::jwt::VerifyHs256(auth.substr(7), prefix + "zone-secret", opts).ok());

  ZoneRPC nocode(z, "", prefix, [&] { return now; });
  auto refused = nocode.GetNode("n1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "should set zerin manager code first");
  EXPECT_EQ(fake.Requests().size(), 1u);
  auto edit = rpc.EditNode("n/1", Json{{"description", "d"}});
  EXPECT_FALSE(edit.ok());  // unscripted: 404
  EXPECT_EQ(fake.Requests().back().target, "/zone/api/v1/nodes/n%2F1");
}

// Catches a password change sent elsewhere than "/password", or a refusal
// answered as success.
TEST(ServiceRpcsTest, PasswordRepoForwardsToTheManagementService) {
  FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password", FakeReply{200, {}, "{}"});
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password", FakeReply{400, {}, R"({"errno":7,"errmsg":"weak"})"});
  infras::repos::PasswordRepo repo(fake.BaseUrl());
  EXPECT_TRUE(repo.Alter({"u1", "n3w"}).ok());
  auto s = repo.Alter({"u1", "x"});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "<Error(http:400 code:7 reason:weak)>");
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"user_id":"u1","password_new":"n3w"})");
}

}  // namespace
}  // namespace infras::rpc
