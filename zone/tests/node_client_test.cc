// The zone's calls into a node, against a fake node API: every call must
// carry a token the node can verify (its own API key, audience its id, a
// 5-minute expiry), a node's own error must come back unchanged, and
// transport or decoding trouble must be a local failure.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "zone/service/node_client.h"

namespace zone::service {
namespace {

constexpr int64_t kNow = 1800000000;
constexpr char kApiKey[] = "4e6f64654170694b65792d666f722d74657374732d6f6e6c792d3031323334";

class ZoneNodeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.Start().ok());
    tokens_ = std::make_shared<ZoneTokens>(TokenKeys{"zone-9", "zone-key-0123456789", "salt", "prefix"}, nullptr,
                                           [] { return kNow; });
    NodeClientOptions opt;
    opt.port = node_.port();
    opt.timeout = std::chrono::milliseconds(500);
    client_ = std::make_unique<NodeClient>(tokens_, opt);
    record_.row.id = "node-1";
    record_.row.addr = "127.0.0.1";
    record_.api_key = kApiKey;
  }

  testing_util::FakeHttpServer node_;
  std::shared_ptr<ZoneTokens> tokens_;
  std::unique_ptr<NodeClient> client_;
  NodeRecord record_;
};

// Catches an unsigned call, a token a node would refuse (wrong key,
// audience or lifetime), and a reply that is not decoded.
TEST_F(ZoneNodeClientTest, UploadCarriesAVerifiableToken) {
  node_.Answer("POST", "/node/api/v1/upload",
               {200, {}, R"({"task_id":"t1","port":40001,"max_bitrate":8,"storage_url":"fs://z/n/d/p"})"});
  transfer::msg::UploadReq req;
  req.task_id = "t1";
  auto rsp = client_->Upload(record_, req);
  ASSERT_TRUE(rsp.ok()) << rsp.fault().ToString();
  EXPECT_EQ(rsp->task_id, "t1");
  EXPECT_EQ(rsp->port, 40001);
  EXPECT_EQ(rsp->storage_url, "fs://z/n/d/p");

  auto got = node_.RequestsTo("POST", "/node/api/v1/upload");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find(R"("task_id":"t1")"), std::string::npos);
  const std::string auth = got[0].Header("Authorization");
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
  const std::string token = auth.substr(7);
  platform::jwt::VerifyOptions opt;
  opt.issuer = "zone-9";
  opt.audience = "node-1";
  opt.require_exp = true;
  opt.now = kNow;
  auto v = platform::jwt::VerifyHs256(token, kApiKey, opt);
  ASSERT_TRUE(v.ok()) << v.message;
  EXPECT_EQ(v.claims.GetInt("exp").value_or(0) - v.claims.GetInt("iat").value_or(0), 300);
  opt.now = kNow + 301;
  EXPECT_FALSE(platform::jwt::VerifyHs256(token, kApiKey, opt).ok()) << "must expire after 5 minutes";
  opt.now = kNow;
  opt.audience = "node-2";
  EXPECT_FALSE(platform::jwt::VerifyHs256(token, kApiKey, opt).ok());
  opt.audience = "node-1";
  EXPECT_FALSE(platform::jwt::VerifyHs256(token, "another-key", opt).ok());
}

// Catches a node's own error being replaced by a generic one, and bad
// answers or silence being taken for a node error.
TEST_F(ZoneNodeClientTest, Failures) {
  node_.AnswerOnce("POST", "/node/api/v1/download", {500, {}, R"({"errno":153,"errmsg":"no storage space"})"});
  auto a = client_->Download(record_, {});
  ASSERT_FALSE(a.ok());
  ASSERT_NE(a.fault().error(), nullptr);
  EXPECT_EQ(a.fault().error()->http_code, 500);
  EXPECT_EQ(a.fault().error()->code, 153);
  EXPECT_EQ(a.fault().error()->reason, "no storage space");

  node_.AnswerOnce("POST", "/node/api/v1/download", {502, {}, "<html>bad gateway</html>", "text/html"});
  auto b = client_->Download(record_, {});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.fault().error(), nullptr);

  node_.AnswerOnce("POST", "/node/api/v1/download", {200, {}, R"({"port":"not a number"})"});
  auto c = client_->Download(record_, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.fault().error(), nullptr);

  node_.AnswerOnce("POST", "/node/api/v1/kesto_test",
                   {200, {}, "{}", "application/json", std::chrono::milliseconds(900)});
  auto d = client_->KestoTest(record_, {});
  ASSERT_FALSE(d.ok());
  ASSERT_NE(d.fault().status(), nullptr);
  EXPECT_EQ(d.fault().status()->code(), platform::Code::kTimeout);

  const size_t before = node_.Requests().size();
  NodeRecord no_key = record_;
  no_key.api_key.clear();
  EXPECT_FALSE(client_->StopTasks(no_key, {"t1"}).ok());
  EXPECT_EQ(node_.Requests().size(), before) << "nothing is sent without a key";
}

TEST_F(ZoneNodeClientTest, StopAndDeleteRoutes) {
  node_.Answer("POST", "/node/api/v1/tasks/stop", {200, {}, "null"});
  node_.Answer("DELETE", "/node/api/v1/files", {200, {}, "null"});
  EXPECT_TRUE(client_->StopTasks(record_, {"t1", "t2"}).ok());
  transfer::msg::FileInfo f;
  f.id = "f1";
  EXPECT_TRUE(client_->DeleteFiles(record_, {f}).ok());
  auto stop = node_.RequestsTo("POST", "/node/api/v1/tasks/stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].body, R"(["t1","t2"])");
  auto files = node_.RequestsTo("DELETE", "/node/api/v1/files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].body.find(R"("Id":"f1")"), std::string::npos);
  NodeRecord v6;
  v6.row.addr = "2001:db8::5";
  EXPECT_EQ(client_->BaseUrl(v6), "http://[2001:db8::5]:" + std::to_string(node_.port()) + "/node/api/v1");
}

}  // namespace
}  // namespace zone::service
