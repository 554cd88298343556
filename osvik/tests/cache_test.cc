// RedisMap on the test Redis, and the LRU index over it: eviction order,
// idle expiry and collection with a stepped clock, and Redis failures that
// must not cost stored values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "osvik/tests/redis_server.h"
#include "osvik/utils/cache/lru.h"
#include "osvik/utils/cache/redis_map.h"
#include "testing/redis_fixture.h"

namespace osvik::cache {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A clock the test steps by hand (clock_ += 10s); safe to read from the
// collection thread.
class SteppedClock {
 public:
  SteppedClock& operator+=(std::chrono::nanoseconds d) {
    ns_ += d.count();
    return *this;
  }
  LRUCache::NowFn fn() {
    return [this] { return LRUCache::TimePoint(std::chrono::nanoseconds(ns_.load())); };
  }

 private:
  std::atomic<int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// Passes every call to the real map and records it ("get k", "put k",
// "del k"); can make the next Get fail as a dropped connection would.
class RecordingStore : public CacheStore {
 public:
  explicit RecordingStore(std::shared_ptr<CacheStore> inner) : inner_(std::move(inner)) {}
  platform::Status Del(const std::string& key) override {
    note("del " + key);
    return inner_->Del(key);
  }
  platform::Result<std::string> Get(const std::string& key) override {
    note("get " + key);
    if (fail_next_get_) {
      fail_next_get_ = false;
      return platform::Status(platform::Code::kIo, "connection reset by peer");
    }
    return inner_->Get(key);
  }
  platform::Status Put(const std::string& key, const json& value) override {
    note("put " + key);
    return inner_->Put(key, value);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  bool fail_next_get_ = false;

 private:
  void note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::shared_ptr<CacheStore> inner_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class OsvikCacheTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    pool_ = RedisPool::FromOptions(RedisOptions());
    map_ = RedisMap::New(pool_, "zerin:test_records");
    ASSERT_NE(map_, nullptr);
    store_ = std::make_shared<RecordingStore>(map_);
  }
  // The hash's fields as Redis holds them.
  std::vector<std::string> Fields() {
    auto p = pool_->Pool();
    EXPECT_TRUE(p.ok());
    auto keys = p->HKeys("zerin:test_records");
    EXPECT_TRUE(keys.ok());
    std::vector<std::string> out = keys.ok() ? *keys : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<LRUCache> Lru(int max, std::chrono::milliseconds expired, std::chrono::milliseconds gc = 0ms) {
    return LRUCache::New2(store_, max, expired, gc, clock_.fn());
  }

  std::shared_ptr<RedisPool> pool_;
  std::shared_ptr<RedisMap> map_;
  std::shared_ptr<RecordingStore> store_;
  SteppedClock clock_;
};

// The map's commands and their results, including the codec's refusal.
TEST_F(OsvikCacheTest, RedisMapCommands) {
  auto missing = map_->Get("nope");
  EXPECT_EQ(missing.status().code(), platform::Code::kNotFound);
  EXPECT_EQ(missing.status().message(), "not found");

  ASSERT_TRUE(map_->Put("t1", json{{"Bitrate", 5}, {"StageBitrates", {1, 2}}}).ok());
  auto got = map_->Get("t1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(json::parse(*got), (json{{"Bitrate", 5}, {"StageBitrates", {1, 2}}}));
  EXPECT_TRUE(map_->IsExist("t1"));
  EXPECT_FALSE(map_->IsExist("t2"));

  // A text that is not UTF-8 cannot be JSON: refused before Redis is used.
  platform::Status bad = map_->Put("t2", json("\xff\xfe"));
  EXPECT_EQ(bad.code(), platform::Code::kInvalid);
  EXPECT_FALSE(map_->IsExist("t2"));

  ASSERT_TRUE(map_->Incr("n", 10).ok());
  ASSERT_TRUE(map_->Decr("n", 3).ok());
  auto n = map_->Get("n");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, "7");
  EXPECT_FALSE(map_->Incr("t1", 1).ok());  // not an integer field

  ASSERT_TRUE(map_->Del("t1").ok());
  EXPECT_FALSE(map_->IsExist("t1"));
  ASSERT_TRUE(map_->ClearAll().ok());
  EXPECT_TRUE(Fields().empty());
}

// With Redis unreachable every command returns the connection error.
TEST(OsvikRedisMapDownTest, UnreachablePoolFailsEveryCommand) {
  platform::redis::Options o;
  o.port = 1;  // nothing listens there
  o.connect_timeout = 200ms;
  auto map = RedisMap::New(RedisPool::FromOptions(o), "h");
  EXPECT_EQ(map->Get("k").status().code(), platform::Code::kIo);
  EXPECT_EQ(map->Put("k", json(1)).code(), platform::Code::kIo);
  EXPECT_EQ(map->Del("k").code(), platform::Code::kIo);
  EXPECT_FALSE(map->IsExist("k"));
  EXPECT_EQ(RedisMap::New(nullptr, "h"), nullptr);
}

// A key Redis does not hold is a miss that still sends its delete.
TEST_F(OsvikCacheTest, MissStillDeletes) {
  auto lru = Lru(0, 10s);
  EXPECT_FALSE(lru->Get("ghost"));
  EXPECT_EQ(store_->Take(), (std::vector<std::string>{"get ghost", "del ghost"}));
  EXPECT_EQ(lru->size(), 0u);
}

// Limit 2: the third new key evicts the oldest, whose value leaves Redis;
// putting a known key again does not move it, so it is still the oldest.
TEST_F(OsvikCacheTest, EvictionOrder) {
  auto lru = Lru(2, 1h);
  ASSERT_TRUE(lru->Put("a", json(1)).ok());
  ASSERT_TRUE(lru->Put("b", json(2)).ok());
  ASSERT_TRUE(lru->Put("c", json(3)).ok());
  EXPECT_EQ(lru->size(), 2u);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"b", "c"}));

  ASSERT_TRUE(lru->Put("b", json(20)).ok());
  ASSERT_TRUE(lru->Put("b", json(21)).ok());
  ASSERT_TRUE(lru->Put("d", json(4)).ok());
  EXPECT_EQ(Fields(), (std::vector<std::string>{"c", "d"}));  // b was still the oldest

  // A Get does move the key to the back.
  ASSERT_TRUE(lru->Get("c"));
  ASSERT_TRUE(lru->Put("e", json(5)).ok());
  EXPECT_EQ(Fields(), (std::vector<std::string>{"c", "e"}));
}

// Idle exactly the expiry is still fresh; a moment longer is stale, and the
// read deletes the value although Redis still held it.
TEST_F(OsvikCacheTest, IdleExpiryOnRead) {
  auto lru = Lru(0, 10s);
  ASSERT_TRUE(lru->Put("a", json("v")).ok());
  clock_ += 10s;
  EXPECT_EQ(lru->Get("a"), "\"v\"");  // and refreshed now
  clock_ += 10s + 1ms;
  EXPECT_FALSE(lru->Get("a"));
  EXPECT_TRUE(Fields().empty());
  EXPECT_EQ(lru->size(), 0u);
}

// A pass over 30 stale entries removes the 21 oldest; a refreshed entry at
// the front shields stale ones behind it.
TEST_F(OsvikCacheTest, CollectionPass) {
  auto lru = Lru(0, 10s);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(lru->Put(std::to_string(100 + i), json(i)).ok());
  clock_ += 11s;
  lru->GC();
  EXPECT_EQ(lru->size(), 9u);
  std::vector<std::string> want;
  for (int i = 21; i < 30; ++i) want.push_back(std::to_string(100 + i));
  EXPECT_EQ(Fields(), want);
  lru->GC();
  EXPECT_EQ(lru->size(), 0u);

  ASSERT_TRUE(lru->Put("a", json(1)).ok());
  ASSERT_TRUE(lru->Put("b", json(2)).ok());
  clock_ += 6s;
  ASSERT_TRUE(lru->Put("a", json(1)).ok());  // fresh again, still at the front
  clock_ += 5s;                              // b is stale now, a is not
  lru->GC();
  EXPECT_EQ(lru->size(), 2u);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"a", "b"}));
}

// The collection timer runs passes by itself; a zero interval runs none.
TEST_F(OsvikCacheTest, CollectionTimer) {
  auto none = Lru(0, 10s, 0ms);
  auto timed = Lru(0, 10s, 20ms);
  ASSERT_TRUE(none->Put("x", json(1)).ok());
  ASSERT_TRUE(timed->Put("y", json(1)).ok());
  clock_ += 11s;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (timed->size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(timed->size(), 0u);
  EXPECT_EQ(none->size(), 1u);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"x"}));
}

// AdjustMaxSize(0) lifts the limit without removing; a smaller size removes
// the oldest until it fits.
TEST_F(OsvikCacheTest, AdjustMaxSize) {
  auto lru = Lru(2, 1h);
  lru->AdjustMaxSize(0);
  for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(lru->Put(k, json(k)).ok());
  EXPECT_EQ(lru->size(), 5u);
  lru->AdjustMaxSize(2);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"d", "e"}));
}

// Clear deletes what this index knows and nothing else; a value another
// process stored is indexed on the first read.
TEST_F(OsvikCacheTest, ClearAndForeignKeys) {
  auto lru = Lru(0, 1h);
  ASSERT_TRUE(map_->Put("foreign", json(7)).ok());
  ASSERT_TRUE(lru->Put("mine", json(1)).ok());
  lru->Clear();
  EXPECT_EQ(Fields(), (std::vector<std::string>{"foreign"}));
  EXPECT_EQ(lru->Get("foreign"), "7");
  EXPECT_EQ(lru->size(), 1u);
}

// A failed read that is not "not found" is a miss but deletes nothing: the
// value is there on the next read.
TEST_F(OsvikCacheTest, TransientReadErrorKeepsValue) {
  auto lru = Lru(0, 1h);
  ASSERT_TRUE(lru->Put("task", json{{"Bitrate", 9}}).ok());
  store_->Take();
  store_->fail_next_get_ = true;
  EXPECT_FALSE(lru->Get("task"));
  EXPECT_EQ(store_->Take(), std::vector<std::string>{"get task"});
  EXPECT_EQ(lru->Get("task"), R"({"Bitrate":9})");
}

// Redis stops and comes back under a running cache: reads miss and writes
// fail while it is down, nothing is deleted, and the values are there after
// the restart. The pool is made while Redis is still down.
TEST(OsvikCacheRestartTest, RedisRestartDoesNotDeleteFields) {
  osvik::testing::PrivateRedis redis;
  auto pool = RedisPool::FromOptions(redis.Options());
  auto map = RedisMap::New(pool, "zerin:tasks");
  auto lru = LRUCache::New2(map, 0, 1h, 0ms);
  EXPECT_FALSE(lru->Put("early", json(0)).ok());  // no server yet: the error comes back

  ASSERT_TRUE(redis.Start());
  ASSERT_TRUE(lru->Put("t1", json{{"Bitrate", 1}}).ok());
  ASSERT_TRUE(lru->Put("t2", json{{"Bitrate", 2}}).ok());
  redis.Stop();

  EXPECT_FALSE(lru->Get("t1"));
  EXPECT_FALSE(lru->Put("t3", json(3)).ok());
  EXPECT_EQ(lru->size(), 4u);  // early and t3 are indexed; their values never arrived

  ASSERT_TRUE(redis.Start());
  EXPECT_EQ(lru->Get("t1"), R"({"Bitrate":1})");
  EXPECT_EQ(lru->Get("t2"), R"({"Bitrate":2})");
  EXPECT_FALSE(lru->Get("t3"));
  auto p = pool->Pool();
  ASSERT_TRUE(p.ok());
  auto fields = p->HLen("zerin:tasks");
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(*fields, 2);
}

}  // namespace
}  // namespace osvik::cache
