// RepoTest.
#include "infras/repos/tests/repo_fixture.h"

#include "mirel/utils/cache/redis.h"
#include "testing/env.h"

namespace infras::repos {

// Gives each test a schema and a Redis database of its own, seen through two doors: pool_ for the
// test's direct looks and mirel::cache for the code under test. SetUp goes from schema to claim,
// pool, flush and cache, since the later steps need the claimed index. TearDown scans for secrets
// while the keys still exist, then flushes and releases.
void RepoTest::SetUp() {
  AdminSchemaTest::SetUp();
  if (HasFatalFailure()) return;
  auto claim = testing_util::RedisDbClaim::Acquire();
  ASSERT_TRUE(claim.ok()) << claim.status().ToString();
  claim_.emplace(std::move(claim).value());
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(claim_->index()));
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  pool_.emplace(std::move(pool).value());
  ASSERT_TRUE(pool_->FlushDB().ok());
  UseSharedRedis();
}

void RepoTest::UseSharedRedis() {
  auto a = testing_util::RedisAddr();
  auto s = mirel::cache::Init("redis://" + a.host + ":" + std::to_string(a.port), 4, 60, claim_->index(), "");
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// Init is expected to succeed here although nothing answers, so the failures show up in later
// cache calls.
void RepoTest::BreakSharedRedis() { ASSERT_TRUE(mirel::cache::Init("redis://127.0.0.1:1", 1, 1, 0, "").ok()); }

int64_t RepoTest::ttl(const std::string& key) {
  auto r = pool_->Command({"TTL", key});
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? r->AsInteger().value_or(-9) : -9;
}

void RepoTest::checkNoSecrets() {
  auto keys = pool_->Keys("*");
  ASSERT_TRUE(keys.ok()) << keys.status().ToString();
  for (const auto& k : *keys) {
    EXPECT_NE(k, "smtpserver") << "the mail server row is never cached";
    std::string value;
    // A key that cannot be read as a string leaves value empty, so just its name is checked.
    if (auto v = pool_->Get(k); v.ok() && v->has_value()) value = **v;
    for (const auto& secret : FixtureSecrets()) {
      EXPECT_EQ(k.find(secret), std::string::npos) << "key " << k;
      EXPECT_EQ(value.find(secret), std::string::npos) << "value of " << k << ": " << value;
    }
  }
}

void RepoTest::TearDown() {
  // GoogleTest runs TearDown even after a fatal failure in SetUp, when pool_ may still be empty.
  if (pool_) {
    checkNoSecrets();
    EXPECT_TRUE(pool_->FlushDB().ok());
  }
  mirel::cache::Close();
  // The pool goes before the claim, so no connection stays on the index once it is given up.
  pool_.reset();
  claim_.reset();
  AdminSchemaTest::TearDown();
}

}  // namespace infras::repos
