// The row-cache store on the test Redis: bytes in one hash, table-wide
// deletion, behaviour with Redis down, trace lines.
#include "osvik/utils/cache/redis_cache.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/redis_fixture.h"

namespace osvik::cache {
namespace {

using namespace std::chrono_literals;

class OsvikRedisCacheTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    cache_ = RedisCache::New(RedisPool::FromOptions(RedisOptions()));
  }
  int64_t Fields() {
    auto p = MakePool();
    EXPECT_TRUE(p.ok());
    auto n = p->HLen(std::string(RedisCache::kDefaultKey));
    return n.ok() ? *n : -1;
  }
  std::shared_ptr<RedisCache> cache_;
};

// Encoded rows are arbitrary bytes and come back exactly.
TEST_F(OsvikRedisCacheTest, BytesRoundTrip) {
  const std::string row("\x01\x00\xff{type:Task}", 14);
  ASSERT_TRUE(cache_->Put("task-1", row).ok());
  auto got = cache_->Get("task-1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, row);
  EXPECT_TRUE(cache_->IsExist("task-1"));
  EXPECT_EQ(cache_->Get("task-2").status().code(), platform::Code::kNotFound);

  ASSERT_TRUE(cache_->Incr("count", 5).ok());
  ASSERT_TRUE(cache_->Decr("count", 2).ok());
  EXPECT_EQ(cache_->Get("count").value_or(""), "3");

  ASSERT_TRUE(cache_->Del("task-1").ok());
  EXPECT_FALSE(cache_->IsExist("task-1"));

  auto rc = cache_->AsRowCache();
  rc->Put("file-9", "row9");
  EXPECT_EQ(rc->Get("file-9"), "row9");
  rc->Del("file-9");
  EXPECT_FALSE(rc->Get("file-9"));
}

// DelTable drops exactly one table's rows, over several scan pages, and a
// table name with pattern characters matches only itself.
TEST_F(OsvikRedisCacheTest, DelTableAndClearAll) {
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(cache_->Put("task-" + std::to_string(i), "r").ok());
  for (const char* k : {"tasks-1", "file-1", "t*-1", "tx-1"}) ASSERT_TRUE(cache_->Put(k, "r").ok());
  ASSERT_TRUE(cache_->DelTable("task").ok());
  EXPECT_EQ(Fields(), 4);
  ASSERT_TRUE(cache_->DelTable("t*").ok());
  EXPECT_TRUE(cache_->IsExist("tx-1"));
  EXPECT_FALSE(cache_->IsExist("t*-1"));
  ASSERT_TRUE(cache_->ClearAll().ok());
  EXPECT_EQ(Fields(), 0);
}

// With debug on, each operation writes its trace line.
TEST_F(OsvikRedisCacheTest, DebugTrace) {
  cache_->set_debug(true);
  ::testing::internal::CaptureStderr();
  (void)cache_->Put("k", "v");
  (void)cache_->Get("k");
  (void)cache_->Get("absent");
  (void)cache_->Del("k");
  std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* want :
       {"[Redis]Put:  k\n", "[Redis]Get:  k\n", "[Redis]DecodeErr:  not found Key: absent\n", "[Redis]Del:  k\n"}) {
    EXPECT_NE(err.find(want), std::string::npos) << want << " in\n" << err;
  }
}

// The services' pool sent PING before every borrow, a third of their
// Redis traffic under load. Busy reuse must go unchecked; only the dial (and
// a connection idle past kPingAfterIdle) pings.
int64_t pingCalls(platform::redis::Pool& p) {
  auto info = p.Command({"INFO", "commandstats"});
  if (!info.ok()) return -1;
  const std::string& text = info->str();
  const size_t at = text.find("cmdstat_ping:calls=");
  if (at == std::string::npos) return 0;
  return std::stoll(text.substr(at + 19));
}

TEST_F(OsvikRedisCacheTest, BusyReuseSendsNoPing) {
  auto pool = RedisPool::New(RedisUrl());
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ((*pool)->options().ping_after_idle, RedisPool::kPingAfterIdle);
  EXPECT_GT(RedisPool::kPingAfterIdle.count(), 0);
  auto p = (*pool)->Pool();
  ASSERT_TRUE(p.ok());
  const int64_t before = pingCalls(*p);
  ASSERT_GE(before, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(p->Get("busy-reuse").ok());
  // Other tests on the same server may ping meanwhile; a ping per borrow
  // would add a thousand.
  EXPECT_LT(pingCalls(*p) - before, 50);
}

// Redis unreachable: the store is still made (after an InitErr line), and
// every call returns the connection error.
TEST(OsvikRedisCacheDownTest, UnreachableRedis) {
  platform::redis::Options o;
  o.port = 1;
  o.connect_timeout = 200ms;
  ::testing::internal::CaptureStderr();
  auto cache = RedisCache::New(RedisPool::FromOptions(o), "h");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Redis\]InitErr:  .+\n)"))) << err;
  EXPECT_EQ(cache->Get("k").status().code(), platform::Code::kIo);
  EXPECT_EQ(cache->Put("k", "v").code(), platform::Code::kIo);
  EXPECT_EQ(cache->Del("k").code(), platform::Code::kIo);
  EXPECT_EQ(cache->ClearAll().code(), platform::Code::kIo);
  EXPECT_FALSE(cache->IsExist("k"));
  EXPECT_FALSE(cache->AsRowCache()->Get("k"));
}

}  // namespace
}  // namespace osvik::cache
