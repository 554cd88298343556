// The zones' secrets kept for the zone-token check, on a stepped clock.
#include "transfer/api/zone_secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace transfer::api {
namespace {

using namespace std::chrono_literals;

class ZoneSecretsTest : public ::testing::Test {
 protected:
  ZoneSecrets secrets_{[this](const std::string& id) -> Outcome<msg::ZoneA> {
                         ++calls_;
                         if (fail_) return AdHocError("management service down");
                         msg::ZoneA z;
                         z.id = id;
                         z.secret_key = secret_;
                         return z;
                       },
                       [this] { return now_; }};
  ZoneSecrets::Clock::time_point now_{};
  int calls_ = 0;
  bool fail_ = false;
  std::string secret_ = "s1";
};

// Catches a fetch per check, a record kept past its lifetime, and a failed
// fetch kept (the zone then never authenticated again until restart).
TEST_F(ZoneSecretsTest, KeptForItsLifetimeOnlyWhenFetched) {
  fail_ = true;
  EXPECT_FALSE(secrets_.Get("z").ok());
  EXPECT_FALSE(secrets_.Get("z").ok());
  EXPECT_EQ(calls_, 2);
  fail_ = false;
  auto got = secrets_.Get("z");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->fetched);
  now_ += ZoneSecrets::kLifetime - 1ms;
  got = secrets_.Get("z");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->fetched);
  EXPECT_EQ(calls_, 3);
  secret_ = "s2";
  now_ += 1ms;
  got = secrets_.Get("z");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->fetched);
  EXPECT_EQ(got->zone.secret_key, "s2");
  EXPECT_EQ(calls_, 4);
}

// Catches a changed key never picked up before the lifetime ends, and a
// forged token that makes every check fetch.
TEST_F(ZoneSecretsTest, RefreshAtMostOncePerInterval) {
  ASSERT_TRUE(secrets_.Get("z").ok());
  secret_ = "s2";
  auto got = secrets_.Refresh("z");  // right after the fetch: the kept one
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->fetched);
  EXPECT_EQ(got->zone.secret_key, "s1");
  now_ += ZoneSecrets::kMinRefresh;
  got = secrets_.Refresh("z");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->fetched);
  EXPECT_EQ(got->zone.secret_key, "s2");
  EXPECT_EQ(secrets_.Get("z")->zone.secret_key, "s2");
  EXPECT_EQ(calls_, 2);
}

}  // namespace
}  // namespace transfer::api
