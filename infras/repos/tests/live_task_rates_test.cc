// The live task records on real Redis: the task's entry of "zerin:tasks"
// as stored, and none for a missing or undecodable one or a Redis failure.
#include "infras/repos/live_task_rates.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"

namespace infras::repos {
namespace {

class LiveTaskRatesTest : public RepoTest {
 protected:
  RedisLiveTaskRates rates_;
};

// Catches another hash or field read, an entry changed on the way, and a
// missing or broken entry answered as a record.
TEST_F(LiveTaskRatesTest, EntryOfTheTaskAsStored) {
  ASSERT_TRUE(redis().HSet("zerin:tasks", "t1", R"({"Bitrate":5242880,"state":1})").ok());
  ASSERT_TRUE(redis().HSet("zerin:tasks", "t2", "{broken").ok());
  ASSERT_TRUE(redis().HSet("other", "t3", R"({"Bitrate":1})").ok());
  auto t1 = rates_.Entry("t1");
  ASSERT_TRUE(t1.has_value());
  EXPECT_EQ(*t1, nlohmann::json::parse(R"({"Bitrate":5242880,"state":1})"));
  EXPECT_EQ(rates_.Entry("t2"), std::nullopt);
  EXPECT_EQ(rates_.Entry("t3"), std::nullopt);
  BreakSharedRedis();
  EXPECT_EQ(rates_.Entry("t1"), std::nullopt);
  UseSharedRedis();
}

}  // namespace
}  // namespace infras::repos
