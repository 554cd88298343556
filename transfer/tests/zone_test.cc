// The zone client against a scripted zone that checks every bearer token the
// way a zone service does (HS256 under prefix + secret, audience its id),
// with the token cache on the test's Redis database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/rpc/zone.h"

extern char** environ;

namespace transfer::rpc {
namespace {

using testing_util::FakeReply;
using testing_util::RecordedRequest;

constexpr char kCodename[] = "mc-test";
constexpr char kPrefix[] = "TestPrefixOf21Chars00";
const std::string kZoneId = "bbbbbbbbbbbbbbbbbbbbbbbb";

// A zone service stand-in: verifies the token of every call, answers
// /upload with a TaskRsp and the stop and delete routes with 200.
class FakeZone {
 public:
  FakeZone() {
    EXPECT_TRUE(server_.Start().ok());
    auto verify = [this](const RecordedRequest& r, const std::string& ok_body) {
      std::string auth = r.Header("Authorization");
      if (auth.rfind("Bearer ", 0) != 0) return FakeReply{401, {}, R"({"errno":101,"errmsg":"unauthorized"})"};
      platform::jwt::VerifyOptions opt;
      opt.audience = kZoneId;
      opt.issuer = kCodename;
      opt.require_exp = true;
      opt.require_iat = true;
      opt.now = now_.load();
      auto v = platform::jwt::VerifyHs256(auth.substr(7), std::string(kPrefix) + secret(), opt);
      if (!v.ok()) return FakeReply{401, {}, R"({"errno":101,"errmsg":"unauthorized"})"};
      return FakeReply{200, {}, ok_body};
    };
    server_.AnswerWith("POST", "/zone/api/v1/upload", [verify](const RecordedRequest& r) {
      return verify(r, R"({"task_id":"t1","max_bitrate":9223372036854775809,"host":"10.1.1.1","port":40000,)"
                       R"("token":"","storage_url":"fs://z/n/s/p","kesto_backend":0})");
    });
    for (const char* route : {"/zone/api/v1/tasks/stop", "/zone/api/v1/tasks/t/1/stop"}) {
      server_.AnswerWith("POST", route, [verify](const RecordedRequest& r) { return verify(r, ""); });
    }
    server_.AnswerWith("DELETE", "/zone/api/v1/files", [verify](const RecordedRequest& r) { return verify(r, ""); });
  }
  ~FakeZone() { server_.Stop(); }

  void SetSecret(std::string s) {
    std::lock_guard<std::mutex> l(mu_);
    secret_ = std::move(s);
  }
  std::string secret() {
    std::lock_guard<std::mutex> l(mu_);
    return secret_;
  }
  msg::ZoneA Zone() { return msg::ZoneA{kZoneId, "zone", server_.BaseUrl(), "", secret()}; }
  std::vector<std::string> Tokens() {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.Header("Authorization"));
    return out;
  }

  testing_util::FakeHttpServer server_;
  std::atomic<int64_t> now_{1700000000};

 private:
  std::mutex mu_;
  std::string secret_ = "secret-1";
};

class ZoneClientTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    shared_ = osvik::cache::RedisPool::FromOptions(RedisOptions());
    auto pool = shared_->Pool();
    ASSERT_TRUE(pool.ok()) << pool.status().ToString();
    pool_.emplace(std::move(*pool));
  }
  ZoneClientOptions options(std::shared_ptr<osvik::cache::RedisPool> cache) {
    ZoneClientOptions o;
    o.manage_center_codename = kCodename;
    o.key_prefix = kPrefix;
    o.token_cache = cache;
    o.now = [this] { return zone_.now_.load(); };
    return o;
  }
  msg::UploadReq upload() {
    msg::UploadReq r;
    r.manage_center_codename = kCodename;
    r.task_id = "t1";
    r.size = 10;
    return r;
  }

  FakeZone zone_;
  std::shared_ptr<osvik::cache::RedisPool> shared_;  // what the client gets
  std::optional<platform::redis::Pool> pool_;        // the test's own view of the same database
};

TEST_F(ZoneClientTest, SecondCallReusesCachedToken) {
  Zone z(zone_.Zone(), options(shared_));
  auto rsp = z.Upload(upload());
  ASSERT_TRUE(rsp.ok()) << rsp.fault().ToString();
  EXPECT_EQ(rsp->max_bitrate, 9223372036854775809ull);
  EXPECT_EQ(rsp->port, 40000);
  // A later clock would give a different token if it were signed again.
  zone_.now_ += 60;
  ASSERT_TRUE(Zone(zone_.Zone(), options(shared_)).StopTasks({"t1", "t2"}).ok());
  auto tokens = zone_.Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_EQ(*pool_->Get("zerin:zone:" + kZoneId + ":token").value(), tokens[0].substr(7));
  EXPECT_EQ(*pool_->Get("zone:" + kZoneId).value(), Sha256Hex("secret-1"));
  // Bodies are the records' JSON.
  auto reqs = zone_.server_.Requests();
  EXPECT_EQ(reqs[0].body, msg::Encode(upload()));
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"(["t1","t2"])");
}

// A zone whose secret changed refuses tokens under the old one; the digest
// kept beside the token makes the client sign anew at once.
TEST_F(ZoneClientTest, ChangedSecretReSigns) {
  ASSERT_TRUE(Zone(zone_.Zone(), options(shared_)).Upload(upload()).ok());
  zone_.SetSecret("secret-2");
  auto rsp = Zone(zone_.Zone(), options(shared_)).Upload(upload());
  ASSERT_TRUE(rsp.ok()) << rsp.fault().ToString();
  auto tokens = zone_.Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(*pool_->Get("zone:" + kZoneId).value(), Sha256Hex("secret-2"));
  EXPECT_EQ(*pool_->Get("zerin:zone:" + kZoneId + ":token").value(), tokens[1].substr(7));
  // A client still holding the old secret is refused by the zone.
  msg::ZoneA stale = zone_.Zone();
  stale.secret_key = "secret-1";
  auto refused = Zone(stale, options(nullptr)).Upload(upload());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.fault().Is(ErrUnauthorized));
  EXPECT_EQ(refused.fault().error()->http_code, 401);
}

TEST_F(ZoneClientTest, TokenClaims) {
  auto token = GenerateZoneToken(zone_.Zone(), kCodename, kPrefix, 1700000000);
  ASSERT_TRUE(token.ok());
  auto v = platform::jwt::Decode(*token);
  ASSERT_TRUE(v.ok());
  const auto& claims = v.claims.values();
  EXPECT_EQ(claims.size(), 4u);
  EXPECT_EQ(v.claims.GetString("iss"), kCodename);
  EXPECT_EQ(v.claims.GetString("aud"), kZoneId);  // a text, not a list
  EXPECT_EQ(v.claims.GetInt("iat"), 1700000000);
  EXPECT_EQ(v.claims.GetInt("exp"), 1700000000 + 7200);
}

TEST_F(ZoneClientTest, AnswersAndFailures) {
  Zone z(zone_.Zone(), options(shared_));
  // 200 with an empty body is success for the routes that read no body; path
  // segments are encoded.
  EXPECT_TRUE(z.StopTask("t/1").ok());
  EXPECT_TRUE(z.DeleteFiles({msg::FileInfo{}}).ok());
  EXPECT_EQ(zone_.server_.RequestsTo("DELETE", "/zone/api/v1/files").at(0).body.front(), '[');
  // Nothing scripted: the fake answers 404 with no JSON -> decoder failure.
  zone_.server_.Answer("POST", "/zone/api/v1/download",
                       FakeReply{404, {}, R"({"errno":108,"errmsg":"resouece not found"})"});
  auto nf = z.Download(msg::DownloadReq{});
  ASSERT_FALSE(nf.ok());
  EXPECT_EQ(*nf.fault().error(), (Error{404, 108, "resouece not found"}));
  zone_.server_.Answer("POST", "/zone/api/v1/kesto_test", FakeReply{502, {}, "<html>gateway</html>", "text/html"});
  auto html = z.KestoTest(msg::KestoTestTaskReq{});
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.fault().error(), nullptr);
  zone_.server_.Answer("POST", "/zone/api/v1/kesto_test", FakeReply{200, {}, R"({"port":"x"})"});
  EXPECT_FALSE(z.KestoTest(msg::KestoTestTaskReq{}).ok());
}

// A free TCP port on loopback (bound, then released).
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// With Redis gone the token cache misses; every call still reaches the zone
// with a freshly signed token.
TEST_F(ZoneClientTest, RedisUnreachableStillCalls) {
  int port = freePort();
  std::string port_text = std::to_string(port);
  const char* argv[] = {"redis-server", "--port", port_text.c_str(), "--bind", "127.0.0.1",
                        "--save",       "",       "--appendonly",    "no",     nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid, "redis-server", &quiet, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  platform::redis::Options o;
  o.port = port;
  o.connect_timeout = std::chrono::milliseconds(300);
  o.io_timeout = std::chrono::milliseconds(300);
  auto own = osvik::cache::RedisPool::FromOptions(o);
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    up = own->Pool().ok();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  for (int i = 0; i < 2; ++i) {
    zone_.now_ += 1;
    auto rsp = Zone(zone_.Zone(), options(own)).Upload(upload());
    ASSERT_TRUE(rsp.ok()) << rsp.fault().ToString();
  }
  auto tokens = zone_.Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
}

}  // namespace
}  // namespace transfer::rpc
