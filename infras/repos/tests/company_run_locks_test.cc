// The company run claims on real Redis: one claim at a time per company and
// run, the keys and their expiry, the deletion's task id, and a Redis
// failure read as a claim not taken.
#include "infras/repos/company_run_locks.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"

namespace infras::repos {
namespace {

class CompanyRunLocksTest : public RepoTest {
 protected:
  std::optional<std::string> value(const std::string& key) {
    auto v = redis().Get(key);
    EXPECT_TRUE(v.ok()) << v.status().ToString();
    return v.ok() ? *v : std::nullopt;
  }

  RedisCompanyRunLocks locks_;
};

// Catches a second claim taken while the first holds, a claim of one
// company blocking another, a wrong key or expiry, and a release that
// leaves the claim.
TEST_F(CompanyRunLocksTest, EachRunIsClaimedOnceUntilReleased) {
  struct Run {
    const char* name;
    std::string key;
    int64_t seconds;
    bool (CompanyRunLocks::*claim)(const std::string&);
    void (CompanyRunLocks::*release)(const std::string&);
  };
  const Run runs[] = {
      {"expiry", "EXPIRE_CPY_c1", 30, &CompanyRunLocks::TryClaimExpiryRun, &CompanyRunLocks::ReleaseExpiryRun},
      {"deletion", "DEL_CPY_c1", 3600, &CompanyRunLocks::TryClaimDeletion, &CompanyRunLocks::ReleaseDeletion},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    CompanyRunLocks& locks = locks_;
    EXPECT_TRUE((locks.*run.claim)("c1"));
    EXPECT_FALSE((locks.*run.claim)("c1"));
    EXPECT_EQ(value(run.key), "1");
    EXPECT_EQ(ttl(run.key), run.seconds);
    EXPECT_TRUE((locks.*run.claim)("c2"));
    (locks.*run.release)("c1");
    EXPECT_EQ(ttl(run.key), -2);
    EXPECT_TRUE((locks.*run.claim)("c1"));
  }
  // The two runs of one company do not block each other.
  EXPECT_EQ(ttl("EXPIRE_CPY_c1"), 30);
  EXPECT_EQ(ttl("DEL_CPY_c1"), 3600);
}

// Catches the delete's own claim read as a task id, a task id lost or
// stored in another form, a renewal that does not restore the full time
// or that makes a claim up, and a released claim still answered.
TEST_F(CompanyRunLocksTest, RunningDeletionHoldsTheTaskId) {
  EXPECT_EQ(locks_.RunningDeletion("c1"), std::nullopt);
  ASSERT_TRUE(locks_.TryClaimDeletion("c1"));
  EXPECT_EQ(locks_.RunningDeletion("c1"), std::nullopt);
  ASSERT_TRUE(locks_.SetRunningDeletion("c1", "65a1b2c3d4e5f60718293a4b"));
  EXPECT_EQ(value("DEL_CPY_c1"), "\"65a1b2c3d4e5f60718293a4b\"");
  EXPECT_EQ(locks_.RunningDeletion("c1"), "65a1b2c3d4e5f60718293a4b");
  EXPECT_FALSE(locks_.TryClaimDeletion("c1"));
  ASSERT_TRUE(redis().Command({"EXPIRE", "DEL_CPY_c1", "10"}).ok());
  locks_.RenewDeletion("c1");
  EXPECT_EQ(ttl("DEL_CPY_c1"), 3600);
  locks_.ReleaseDeletion("c1");
  EXPECT_EQ(locks_.RunningDeletion("c1"), std::nullopt);
  locks_.RenewDeletion("c1");
  EXPECT_EQ(ttl("DEL_CPY_c1"), -2);
  // An empty task id names no run.
  ASSERT_TRUE(locks_.SetRunningDeletion("c2", ""));
  EXPECT_EQ(locks_.RunningDeletion("c2"), std::nullopt);
}

// Catches a claim reported taken, or a task id made up, while Redis fails.
TEST_F(CompanyRunLocksTest, RedisFailureTakesNoClaim) {
  BreakSharedRedis();
  EXPECT_FALSE(locks_.TryClaimExpiryRun("c1"));
  EXPECT_FALSE(locks_.TryClaimDeletion("c1"));
  EXPECT_FALSE(locks_.SetRunningDeletion("c1", "t1"));
  EXPECT_EQ(locks_.RunningDeletion("c1"), std::nullopt);
  locks_.RenewDeletion("c1");
  locks_.ReleaseDeletion("c1");
  locks_.ReleaseExpiryRun("c1");
  UseSharedRedis();
}

}  // namespace
}  // namespace infras::repos
