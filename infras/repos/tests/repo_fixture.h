// The administration test databases plus a Redis database of the test's
// own, selected for mirel::cache as the programs select database 7. Before
// the Redis database is flushed, every key and value in it is checked for
// the secrets the tests store in rows (passwords, hashes, zone keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/redis/redis.h"
#include "testing/admin_schema.h"
#include "testing/redis_fixture.h"

namespace infras::repos {

// Secret values tests write into rows; none may ever reach Redis.
inline const std::vector<std::string>& FixtureSecrets() {
  static const std::vector<std::string> s{"pw-hash-0f1e2d3c", "user-password-9z", "zone-secret-k3y", "bWFpbC1wYXNz"};
  return s;
}

class RepoTest : public testing_util::AdminSchemaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A pool on the test's Redis database, for looking at keys directly.
  platform::redis::Pool& redis() { return *pool_; }
  int redis_db() const { return claim_->index(); }
  // Points mirel::cache at the test's database on the shared server.
  void UseSharedRedis();
  // Points mirel::cache at a port nobody listens on, so every store call
  // fails; UseSharedRedis undoes it.
  void BreakSharedRedis();
  // The key's time to live in seconds (-2 absent, -1 no expiry; -9 when
  // it cannot be read, a test failure).
  int64_t ttl(const std::string& key);

 private:
  void checkNoSecrets();

  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> pool_;
};

}  // namespace infras::repos
