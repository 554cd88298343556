// The exports a killed run left behind, on real Redis: the registry enters
// every export it registers in the instance's runs store and removes it at
// its end; the next start marks the left records failed, and only those.
#include "bll/export_recovery.h"

#include <gtest/gtest.h>

#include "bll/background_requests.h"
#include "bll/export_registry.h"
#include "mirel/utils/cache/redis.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"

namespace bll {
namespace {

using bll::FileJobsExportRepo;
using domain::models::ExportState;
using infras::repos::ExportRunsRepo;

class ExportRecoveryTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    auto a = testing_util::RedisAddr();
    ASSERT_TRUE(mirel::cache::Init("redis://" + a.host + ":" + std::to_string(a.port), 4, 60, db(), "").ok());
  }
  void TearDown() override {
    mirel::cache::Close();
    RedisTest::TearDown();
  }

  // An export registered in `registry` whose record reads `state`.
  std::shared_ptr<FileJobsExportRepo> running(ExportTaskStore& registry, const std::string& id,
                                              const ExportState& state) {
    auto e = std::make_shared<FileJobsExportRepo>();
    e->export_task_id = id;
    registry.Register(e);
    EXPECT_TRUE(states_.Update(ExportStateKey(id), state).ok());
    return e;
  }
  ExportState stateOf(const std::string& id) {
    auto s = states_.Get(ExportStateKey(id));
    EXPECT_TRUE(s.ok()) << id;
    return s.ok() ? *s : ExportState{};
  }
  static std::string dump(const ExportState& s) { return domain::models::StoredForm(s).dump(); }

  infras::repos::ExportStateRepo states_;
};

// Catches: an export of a killed run left "running" after the restart;
// one that ended (done, failed, cancelled) or that another instance runs
// marked failed; the progress reset; the runs store left holding the old
// run's exports (or an ended export).
TEST_F(ExportRecoveryTest, OnlyTheKilledRunsRunningExportsAreMarked) {
  ExportRunsRepo runs("admin@host:8080");
  ExportRunsRepo other_runs("company@host:8081");
  ExportTaskStore registry(&runs);
  ExportTaskStore other(&other_runs);

  auto killed = running(registry, "k1", ExportState{1, 40, "", 0, "c1"});
  auto done = running(registry, "k2", ExportState{2, 100, "assets/transfer_report/k2.xlsx", 0, "c1"});
  auto failed = running(registry, "k3", ExportState{1, 7, "", 100, ""});
  auto unopened = running(registry, "k4", ExportState{});  // queued, record not yet written
  states_.Delete(ExportStateKey("k4"));
  auto ended = running(registry, "k5", ExportState{1, 90, "", 0, "c1"});
  registry.Remove("k5");  // its task ended: no longer this run's
  auto elsewhere = running(other, "o1", ExportState{1, 10, "", 0, "c2"});
  auto claimed = runs.Claimed();
  ASSERT_TRUE(claimed.ok());
  EXPECT_EQ(claimed->size(), 4u);

  // The program is killed; the next run of the same instance starts.
  ExportRunsRepo restarted("admin@host:8080");
  EXPECT_EQ(MarkAbandonedExports(states_, restarted), 1u);
  EXPECT_EQ(dump(stateOf("k1")), dump(ExportState{1, 40, "", 100, "c1"}));
  EXPECT_EQ(dump(stateOf("k2")), dump(ExportState{2, 100, "assets/transfer_report/k2.xlsx", 0, "c1"}));
  EXPECT_EQ(dump(stateOf("k3")), dump(ExportState{1, 7, "", 100, ""}));
  EXPECT_FALSE(states_.Get(ExportStateKey("k4")).ok()) << "no record is made up";
  EXPECT_EQ(dump(stateOf("k5")), dump(ExportState{1, 90, "", 0, "c1"}));
  EXPECT_EQ(dump(stateOf("o1")), dump(ExportState{1, 10, "", 0, "c2"}));
  auto left = restarted.Claimed();
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(other_runs.Claimed().value_or(std::vector<std::string>{}), std::vector<std::string>{"o1"});
  // A second start finds nothing more.
  EXPECT_EQ(MarkAbandonedExports(states_, restarted), 0u);
}

// Catches: Redis down at start-up failing the start or marking anything.
TEST_F(ExportRecoveryTest, NoRedisMarksNothing) {
  mirel::cache::Close();
  ExportRunsRepo runs("admin@host:8080");
  EXPECT_EQ(MarkAbandonedExports(states_, runs), 0u);
}

}  // namespace
}  // namespace bll
