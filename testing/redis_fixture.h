// A GoogleTest fixture that gives each test its own, flushed Redis
// database on the server of testing/env.h, unique across the test processes
// running in parallel, plus helpers to break the test's connections.
//
// Database 0 holds only the claim keys "zerin:test:db:<n>" (SET NX with an
// expiry, so a crashed process frees its database later); tests get 1..63:
// any free one of 16..63, or a fixed index of 1..63 by AcquireIndex.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/result.h"
#include "platform/redis/redis.h"

namespace testing_util {

// Holds one claimed database index until destroyed.
class RedisDbClaim {
 public:
  // Claims any free index (16..63), waiting up to `wait` for one to free.
  static platform::Result<RedisDbClaim> Acquire(std::chrono::seconds wait = std::chrono::seconds(60));
  // Claims exactly `index` (for code that always selects a fixed database),
  // waiting up to `wait` while another process holds it.
  static platform::Result<RedisDbClaim> AcquireIndex(int index, std::chrono::seconds wait = std::chrono::seconds(60));
  RedisDbClaim(RedisDbClaim&& other) noexcept;
  RedisDbClaim& operator=(RedisDbClaim&&) = delete;
  RedisDbClaim(const RedisDbClaim&) = delete;
  ~RedisDbClaim();  // releases the claim if it still holds our token

  int index() const { return index_; }

 private:
  RedisDbClaim(int index, std::string token) : index_(index), token_(std::move(token)) {}
  int index_ = -1;
  std::string token_;
};

// The test server's address with `db`, for platform::redis::Pool::Create.
platform::redis::Options TestRedisOptions(int db);

// Closes every client connection that currently has database `db`
// selected (CLIENT LIST + CLIENT KILL ID), as a server restart would; other
// test processes use other databases and are not touched. Returns the
// number of connections killed.
platform::Result<int> KillRedisConnections(int db);

// Makes the whole server stop answering clients for `duration` (CLIENT
// PAUSE ALL); it affects every test process, so keep it short (< 1 s).
platform::Status PauseRedis(std::chrono::milliseconds duration);

class RedisTest : public ::testing::Test {
 protected:
  // Fails the test when ZERIN_TEST_REDIS is not set or no database can be
  // claimed; flushes the claimed database.
  void SetUp() override;
  // Flushes the database and releases the claim.
  void TearDown() override;

  // The database index of this test. REQUIRES: SetUp succeeded.
  int db() const { return claim_->index(); }
  platform::redis::Options RedisOptions() const { return TestRedisOptions(db()); }
  // "redis://host:port/<db>", for code configured by URL.
  std::string RedisUrl() const;
  // A pool with `options`; start from RedisOptions() to stay on this
  // test's database.
  platform::Result<platform::redis::Pool> MakePool(const platform::redis::Options& options) const;
  platform::Result<platform::redis::Pool> MakePool() const { return MakePool(RedisOptions()); }

  // A test that needs one fixed index overrides this (default: any).
  virtual std::optional<int> WantedDb() const { return std::nullopt; }

 private:
  std::optional<RedisDbClaim> claim_;
};

}  // namespace testing_util
