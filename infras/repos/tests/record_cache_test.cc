// The record cache on real Redis and MariaDB: hits read no row, a copy
// lives 300 s from its fill, changes reach the next read, copies equal
// database reads, secrets stay out, and Redis going away fails nothing.
#include "infras/repos/record_cache.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/tests/repo_fixture.h"
#include "mirel/utils/cache/redis.h"
#include "testing/e2e/private_redis.h"
#include "testing/temp_dir.h"

namespace infras::repos {
namespace {

using domain::models::Company;
using domain::models::CompanyTable;
using testing_util::AdminDb;

class RecordCacheTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    zerin().SetTrace([this](std::string_view, std::span<const platform::db::Value>) { ++statements_; });
    Company c;
    c.id = "c1";
    c.name = "Acme";
    c.short_name = "AC";
    c.account_quota = 5;
    c.expired_at = 1800000000;
    ASSERT_TRUE(CompanyTable().Insert(zerin(), c).ok());
    statements_ = 0;
  }
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }

  // The company as GetByID of a repository reads it.
  platform::Result<Company> getByID(const std::string& id) {
    return CachedRead<Company>(CacheKey("company", id), [&]() -> platform::Result<Company> {
      ListStatement st(CompanyTable().schema());
      st.Where("`company`.`id` = ?", {id});
      return ReadFirst(zerin(), CompanyTable(), st);
    });
  }

  int64_t pttl(const std::string& key) {
    auto r = redis().Command({"PTTL", key});
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->AsInteger().value_or(-9) : -9;
  }

  std::atomic<int> statements_{0};
};

// Catches a cache that still reads the database on a hit.
TEST_F(RecordCacheTest, SecondReadRunsNoStatement) {
  auto first = getByID("c1");
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  int after_fill = statements_.load();
  EXPECT_EQ(after_fill, 1);
  auto second = getByID("c1");
  ASSERT_TRUE(second.ok()) << second.status().ToString();
  EXPECT_EQ(statements_.load(), after_fill);
  EXPECT_EQ(second->name, "Acme");
}

// Catches a hit that renews the copy (so a stale copy could live forever
// under steady reads).
TEST_F(RecordCacheTest, HitDoesNotRenewTheCopy) {
  ASSERT_TRUE(getByID("c1").ok());
  int64_t filled = pttl("company-c1");
  EXPECT_GT(filled, 299000);
  EXPECT_LE(filled, 300000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(getByID("c1").ok());
  EXPECT_LT(pttl("company-c1"), filled);
}

// Catches a writer that leaves the old copy in place.
TEST_F(RecordCacheTest, ChangeThenReadGoesToTheDatabase) {
  ASSERT_TRUE(getByID("c1").ok());
  ASSERT_TRUE(zerin().Exec("UPDATE `company` SET `name` = 'Acme2' WHERE `id` = 'c1'").ok());
  DropCached(CacheKey("company", "c1"));
  int before = statements_.load();
  auto read = getByID("c1");
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read->name, "Acme2");
  EXPECT_EQ(statements_.load(), before + 1);
}

// Catches a copy that loses the times the answer form leaves out.
TEST_F(RecordCacheTest, CopyEqualsTheDatabaseRead) {
  auto fromDb = getByID("c1");
  ASSERT_TRUE(fromDb.ok());
  auto fromCopy = getByID("c1");
  ASSERT_TRUE(fromCopy.ok());
  EXPECT_NE(fromDb->create_at, 0);
  EXPECT_EQ(fromCopy->create_at, fromDb->create_at);
  EXPECT_EQ(fromCopy->update_at, fromDb->update_at);
  EXPECT_EQ(fromCopy->expired_at, 1800000000);
  EXPECT_EQ(domain::models::CopyForm(*fromCopy), domain::models::CopyForm(*fromDb));
}

// Catches a missing row stored as a copy, or answered as anything but
// ErrNotFound; and a loader's own failure changed on the way.
TEST_F(RecordCacheTest, FailedLoadsStoreNothingAndPassUnchanged) {
  auto missing = getByID("nope");
  EXPECT_TRUE(domain::repos::IsNotFound(missing.status())) << missing.status().ToString();
  auto other = CachedRead<Company>(
      "company-x", [] { return platform::Result<Company>(platform::Code::kNotFound, "no company row matches"); });
  EXPECT_FALSE(domain::repos::IsNotFound(other.status()));
  EXPECT_EQ(other.status().message(), "no company row matches");
  auto keys = redis().Keys("*");
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
}

// Catches a password or zone key written into Redis by a cached read.
TEST_F(RecordCacheTest, CopiesHoldNoSecrets) {
  domain::models::User u;
  u.id = "u1";
  u.password = FixtureSecrets()[1];
  u.email = "u1@x";
  u.account = "u1";
  ASSERT_TRUE(domain::models::UserTable().Insert(zerin(), u).ok());
  domain::models::SmtpServer m;
  m.account = "mail@x";
  m.password = FixtureSecrets()[3];
  ASSERT_TRUE(domain::models::SmtpServerTable().Insert(zerin(), m).ok());
  auto user = CachedRead<domain::models::User>(
      CacheKey("user", "u1"), [&] { return domain::models::UserTable().Get(zerin(), std::string("u1")); });
  ASSERT_TRUE(user.ok()) << user.status().ToString();
  EXPECT_EQ(user->password, FixtureSecrets()[1]);  // the database read has it
  auto smtp = CachedRead<domain::models::SmtpServer>("smtp-copy-under-test", [&] {
    return ReadFirst(zerin(), domain::models::SmtpServerTable(),
                     ListStatement(domain::models::SmtpServerTable().schema()));
  });
  ASSERT_TRUE(smtp.ok()) << smtp.status().ToString();
  auto copy = CachedRead<domain::models::User>(CacheKey("user", "u1"), [] {
    return platform::Result<domain::models::User>(platform::Code::kInternal, "must not load");
  });
  ASSERT_TRUE(copy.ok()) << copy.status().ToString();
  EXPECT_EQ(copy->email, "u1@x");
  EXPECT_EQ(copy->password, "");
  // TearDown scans every key for the secrets.
}

// Catches a read or a write that fails, or hangs, while Redis is down.
TEST_F(RecordCacheTest, RedisDownFailsNothing) {
  testing_util::TempDir dir;
  e2e::PrivateRedis own(dir.path());
  ASSERT_TRUE(own.Start().ok());
  ASSERT_TRUE(mirel::cache::Init(own.Url(0), 4, 60, 0, "").ok());
  ASSERT_TRUE(getByID("c1").ok());  // filled
  ASSERT_TRUE(own.Stop().ok());
  int before = statements_.load();
  auto read = getByID("c1");
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read->name, "Acme");
  EXPECT_EQ(statements_.load(), before + 1);  // answered by the database
  ASSERT_TRUE(zerin().Exec("UPDATE `company` SET `name` = 'Acme3' WHERE `id` = 'c1'").ok());
  DropCached(CacheKey("company", "c1"));  // fails quietly
  auto again = getByID("c1");
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_EQ(again->name, "Acme3");
  mirel::cache::Close();
}

}  // namespace
}  // namespace infras::repos
