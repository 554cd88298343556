/*
 * Runs the Redis helpers against a test server and checks their results, the stored data, the
 * expiry times and the log. The helpers share one pool for the process, set by Init and dropped by
 * Close, so tests must not leave their pool to the next one. The fixture keeps a second pool of
 * its own to look at or alter keys without passing through the helpers. The last groups need no
 * fixture: they cover an unreachable server, use before Init, and refused connection settings.
 */
#include "mirel/utils/cache/redis.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mirel/tests/log_capture.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"

namespace mirel::cache {
namespace {

using mirel_test::LogCapture;
using platform::Code;

// A loopback port nothing listens on.
int closedPort() {
  // Binding to port 0 makes the kernel choose a free port. Its number is read while the socket is
  // still open, and after the close a connection to it is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class MirelRedisTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    ASSERT_TRUE(Init(RedisUrl(), 4, 240, db(), "").ok());
    // Init does not connect, so only the ping proves that the server can be reached.
    ASSERT_TRUE(Ping().ok());
    auto pool = MakePool();
    ASSERT_TRUE(pool.ok());
    direct_.emplace(std::move(*pool));
  }
  void TearDown() override {
    Close();
    direct_.reset();
    RedisTest::TearDown();
  }
  // Redis itself answers -1 for a key without expiry and -2 for an absent key, so -100 marks a
  // failed command and cannot be mistaken for either.
  int64_t ttl(const std::string& key) {
    auto r = direct_->Command({"TTL", key});
    return r.ok() ? r->integer() : -100;
  }
  // A failed read and an absent key both give nullopt.
  std::optional<std::string> raw(const std::string& key) {
    auto r = direct_->Get(key);
    return r.ok() ? *r : std::nullopt;
  }

  std::optional<platform::redis::Pool> direct_;  // checks behind the helpers' back
};

TEST_F(MirelRedisTest, StrSetExpiry) {
  ASSERT_TRUE(DoStrSet("k0", "plain text", 0));
  EXPECT_EQ(ttl("k0"), -1) << "expire 0 keeps the key forever";
  ASSERT_TRUE(DoStrSet("k60", "x", 60));
  EXPECT_GT(ttl("k60"), 0);
  // A range is used because the remaining time may already have dropped by the time it is read.
  EXPECT_LE(ttl("k60"), 60);
  EXPECT_EQ(DoStrGet("k0"), "plain text") << "text is stored unchanged, not as JSON";
  EXPECT_EQ(DoStrGet("absent"), std::nullopt);
}

TEST_F(MirelRedisTest, GetParsesJsonAndReportsBadValues) {
  ASSERT_TRUE(DoSet("rec", nlohmann::json{{"id", 7}, {"name", "x"}}, 60));
  // The stored text is compact JSON, read through the second pool so that DoGet's parsing plays no
  // part.
  EXPECT_EQ(raw("rec"), R"({"id":7,"name":"x"})");
  nlohmann::json out;
  ASSERT_TRUE(DoGet("rec", &out));
  EXPECT_EQ(out["id"], 7);

  LogCapture log;
  EXPECT_FALSE(DoGet("absent", &out));
  EXPECT_TRUE(log.Lines().empty()) << "an absent key is not an error";
  ASSERT_TRUE(DoStrSet("empty", "", 0));
  // Empty text is not valid JSON, so a key that exists can still make DoGet fail, and unlike an
  // absent key this is logged.
  EXPECT_FALSE(DoGet("empty", &out));
  EXPECT_EQ(log.Count(LogLevel::kCritical), 2u) << "parse error and stack";
}

// An encoding failure used to store an empty value over the old one.
TEST_F(MirelRedisTest, EncodingFailureStoresNothing) {
  ASSERT_TRUE(DoSet("keep", nlohmann::json("old"), 60));
  ASSERT_TRUE(DoHSet("h", "f", nlohmann::json("old"), 60));
  LogCapture log;
  // The byte 0xff never occurs in UTF-8, so the JSON library refuses to serialise this string.
  nlohmann::json bad = std::string("\xff\xfe not utf-8");
  EXPECT_FALSE(DoSet("keep", bad, 60));
  EXPECT_FALSE(DoHSet("h", "f", bad, 60));
  EXPECT_FALSE(DoSet("new", bad, 60));
  // The quotes belong to the value: the old string is still there in its JSON form.
  EXPECT_EQ(raw("keep"), "\"old\"");
  EXPECT_EQ(raw("new"), std::nullopt);
  nlohmann::json out;
  ASSERT_TRUE(DoHGet("h", "f", &out));
  EXPECT_EQ(out, "old");
  EXPECT_GE(log.Count(LogLevel::kCritical), 3u);
}

TEST_F(MirelRedisTest, HashHelpers) {
  ASSERT_TRUE(DoHSet("h", "a", nlohmann::json{{"v", 1}}, 100));
  // Cuts the expiry to 5 seconds behind the helpers' back. The next DoHSet asks for 100, so a
  // remaining time above 5 can only come from that write.
  ASSERT_TRUE(direct_->Expire("h", std::chrono::seconds(5)).ok());
  ASSERT_TRUE(DoHSet("h", "b", nlohmann::json{{"v", 2}}, 100));
  EXPECT_GT(ttl("h"), 5) << "every write renews the whole hash's expiry";
  EXPECT_EQ(DoHLen("h"), 2);
  auto keys = DoHkeys("h");
  // Redis returns hash fields in no set order, so they are sorted before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  nlohmann::json out;
  ASSERT_TRUE(DoHGet("h", "b", &out));
  EXPECT_EQ(out["v"], 2);

  LogCapture log;
  EXPECT_FALSE(DoHGet("h", "missing", &out));
  EXPECT_TRUE(log.Lines().empty());
  // Written through the second pool, because DoHSet would encode the text as a valid JSON string.
  ASSERT_TRUE(direct_->HSet("h", "junk", "{not json").ok());
  EXPECT_FALSE(DoHGet("h", "junk", &out));
  EXPECT_FALSE(log.Lines().empty());

  EXPECT_TRUE(DoHDel("h", "a"));
  EXPECT_TRUE(DoHDel("h", "a")) << "deleting a missing field is no failure";
  // Fields b and junk remain after a is gone.
  EXPECT_EQ(DoHLen("h"), 2);
  EXPECT_TRUE(DoDel("h"));
  EXPECT_EQ(DoHLen("h"), 0);
  EXPECT_TRUE(DoHkeys("h").empty());
}

TEST_F(MirelRedisTest, SetNxIsCreatedWithItsExpiry) {
  EXPECT_TRUE(DoSetNx("ready", 30));
  EXPECT_GT(ttl("ready"), 0) << "the key never exists without an expiry";
  // The key is still there from the first call, so false means "already set" here; the same answer
  // is given when Redis cannot be reached.
  EXPECT_FALSE(DoSetNx("ready", 30));
  EXPECT_EQ(raw("ready"), "1");
}

TEST_F(MirelRedisTest, Expire) {
  // There is no key to put an expiry on, which counts as false.
  EXPECT_FALSE(DoExpire("absent", 10));
  ASSERT_TRUE(DoStrSet("k", "v", 0));
  EXPECT_TRUE(DoExpire("k", 10));
  EXPECT_GT(ttl("k"), 0);
}

TEST_F(MirelRedisTest, LockExcludesUntilReleased) {
  auto token = LockStart("lock", 10, 1);
  ASSERT_TRUE(token.has_value());
  auto start = std::chrono::steady_clock::now();
  // The lock is held, so all three attempts fail. Their waits add up to 1500 ms, and the bound
  // below leaves 50 ms of slack.
  EXPECT_FALSE(LockStart("lock", 10, 3).has_value());
  // Three attempts, each followed by a 500 ms wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1450));
  EXPECT_FALSE(LockStart("lock", 10, 0).has_value());
  // Releasing takes the token that LockStart returned, which is also the value stored under the
  // key.
  EXPECT_TRUE(LockEnd("lock", *token).ok());
  EXPECT_EQ(raw("lock"), std::nullopt);
  auto again = LockStart("lock", 10, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *token) << "each holder gets its own token";
}

// The old release deleted the key whoever held it: a holder whose lock had
// expired freed the next holder's lock.
TEST_F(MirelRedisTest, ReleaseAfterExpiryReportsLossAndKeepsNewHolder) {
  auto first = LockStart("lock", 1, 1);
  ASSERT_TRUE(first.has_value());
  // Outlasts the one-second expiry, so the first holder loses the lock without releasing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto second = LockStart("lock", 10, 1);
  ASSERT_TRUE(second.has_value()) << "the expired lock is free";
  // The key now holds the second token, so the first one no longer matches: the release reports a
  // conflict and leaves the key alone.
  platform::Status st = LockEnd("lock", *first);
  EXPECT_EQ(st.code(), Code::kConflict) << st.ToString();
  EXPECT_EQ(raw("lock"), *second);
  EXPECT_TRUE(LockEnd("lock", *second).ok());
}

// Redis unreachable: every helper answers a plain failure, logged where
// documented; DoStrSet used to answer true.
TEST(MirelRedisDown, HelpersFailAndLog) {
  ASSERT_TRUE(Init("127.0.0.1:" + std::to_string(closedPort()), 2, 60, 0, "").ok()) << "Init does not dial";
  LogCapture log;
  EXPECT_FALSE(Ping().ok());
  EXPECT_FALSE(DoStrSet("k", "v", 0));
  EXPECT_FALSE(DoStrSet("k", "v", 60));
  EXPECT_FALSE(DoSet("k", nlohmann::json(1), 60));
  EXPECT_FALSE(DoSetNx("k", 60));
  EXPECT_FALSE(DoHSet("k", "f", nlohmann::json(1), 60));
  EXPECT_FALSE(DoDel("k"));
  EXPECT_EQ(DoHLen("k"), 0);
  // Seven helper calls after the ping log their failure, DoStrSet twice among them, each with an
  // error line and a stack, which makes at least 14.
  EXPECT_GE(log.Count(LogLevel::kCritical), 7u * 2);
  // Empties the capture so that the check below sees only the quiet helpers.
  log.Clear();
  nlohmann::json out;
  EXPECT_FALSE(DoGet("k", &out));
  EXPECT_FALSE(DoExpire("k", 1));
  EXPECT_EQ(DoStrGet("k"), std::nullopt);
  EXPECT_TRUE(log.Lines().empty()) << "reads and EXPIRE fail quietly";
  Close();
}

TEST(MirelRedisPool, UseBeforeInit) {
  // Drops a pool that an earlier test may have left, so that the order of the tests does not
  // matter.
  Close();
  LogCapture log;
  EXPECT_FALSE(Get().ok());
  EXPECT_TRUE(log.Has("Please set cache pool first!"));
  EXPECT_FALSE(DoStrSet("k", "v", 0));
}

// A refused SELECT or AUTH must fail the connection rather than leave it
// on database 0 (where it would read and write another service's keys).
TEST(MirelRedisPool, RefusedSelectOrAuthFailsTheDial) {
  auto a = testing_util::RedisAddr();
  ASSERT_TRUE(a.ok()) << "ZERIN_TEST_REDIS is not set";
  std::string url = a.host + ":" + std::to_string(a.port);
  // Databases are numbered from 0, so 64 is one past the last. Init accepts it because nothing is
  // sent yet; the refusal comes when Ping makes the first connection.
  ASSERT_TRUE(Init(url, 2, 60, 64, "").ok());  // the server has databases 0..63
  EXPECT_FALSE(Ping().ok());
  EXPECT_FALSE(DoStrSet("mirel:select-refused", "v", 10));
  // A new Init replaces the pool in use, with no Close needed in between. This time the database
  // is valid and the password is what the server refuses.
  ASSERT_TRUE(Init(url, 2, 60, 0, "no-such-password").ok());
  EXPECT_FALSE(Ping().ok());
  Close();
}

// The rediss scheme asks for TLS. Init itself turns it down, unlike a wrong database or password,
// which shows only on connecting.
TEST(MirelRedisPool, BadUrlIsRefused) { EXPECT_FALSE(Init("rediss://h:1", 2, 60, 0, "").ok()); }

}  // namespace
}  // namespace mirel::cache
