// The test-database claims that keep parallel test processes apart.
#include <gtest/gtest.h>

#include "testing/redis_fixture.h"

namespace testing_util {
namespace {

// Catches two holders getting the same database, and a claim that is not
// given back.
TEST(RedisDbClaim, ExclusiveUntilReleased) {
  auto a = RedisDbClaim::Acquire();
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  auto b = RedisDbClaim::Acquire();
  ASSERT_TRUE(b.ok()) << b.status().ToString();
  EXPECT_NE(a->index(), b->index());
  EXPECT_GE(a->index(), 1);
  EXPECT_LE(a->index(), 63);

  const int held = a->index();
  auto again = RedisDbClaim::AcquireIndex(held, std::chrono::seconds(0));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.status().code(), platform::Code::kBusy);

  { RedisDbClaim gone = std::move(*a); }
  auto after = RedisDbClaim::AcquireIndex(held, std::chrono::seconds(5));
  ASSERT_TRUE(after.ok()) << after.status().ToString();
  EXPECT_EQ(after->index(), held);

  EXPECT_EQ(RedisDbClaim::AcquireIndex(0).status().code(), platform::Code::kInvalid);  // db 0 holds the claims
}

}  // namespace
}  // namespace testing_util
