// The failed-login records on real Redis: the stored form and its 300-s
// expiry, the count read back, records that do not decode, and a Redis
// failure told apart from a missing record.
#include "infras/repos/failed_login_store.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"

namespace infras::repos {
namespace {

class FailedLoginStoreTest : public RepoTest {
 protected:
  RedisFailedLoginStore store_;
};

// Catches a record stored in another form or without its expiry, a count
// lost on the way back, and a clear that leaves the record.
TEST_F(FailedLoginStoreTest, RecordRoundTripsUntilCleared) {
  const std::string key = "cm_lecu1";
  auto none = store_.Failures(key);
  ASSERT_TRUE(none.ok()) << none.status().ToString();
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(store_.Record(key, 202, "password is wrong", 3));
  auto stored = redis().Get(key);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(**stored, R"({"err_cnt":3,"errmsg":"password is wrong","errno":202})");
  EXPECT_EQ(ttl(key), 300);
  ASSERT_TRUE(redis().Command({"EXPIRE", key, "10"}).ok());
  ASSERT_TRUE(store_.Record(key, 202, "password is wrong", 4));
  EXPECT_EQ(ttl(key), 300);
  auto count = store_.Failures(key);
  ASSERT_TRUE(count.ok()) << count.status().ToString();
  EXPECT_EQ(*count, 4);
  store_.Clear(key);
  EXPECT_EQ(ttl(key), -2);
  store_.Clear(key);
}

// Catches a record that does not decode, or lacks an integer count, read
// as failures.
TEST_F(FailedLoginStoreTest, UndecodableRecordsCountNothing) {
  for (const char* text : {"{not json", "[3]", R"({"errno":202})", R"({"err_cnt":"3"})", R"({"err_cnt":3.5})", ""}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(redis().Set("cm_lecu2", text).ok());
    auto count = store_.Failures("cm_lecu2");
    ASSERT_TRUE(count.ok()) << count.status().ToString();
    EXPECT_EQ(*count, std::nullopt);
  }
}

// Catches a Redis failure answered as "no record" (which would skip the
// captcha) and a failed write answered as stored.
TEST_F(FailedLoginStoreTest, RedisFailureIsAnError) {
  BreakSharedRedis();
  EXPECT_FALSE(store_.Failures("cm_lecu1").ok());
  EXPECT_FALSE(store_.Record("cm_lecu1", 202, "wrong", 1));
  store_.Clear("cm_lecu1");
  UseSharedRedis();
}

}  // namespace
}  // namespace infras::repos
