// The exports a killed run left behind, on real Redis: the registry enters
// every export it registers in the instance's runs store and removes it at
// its end; the next start marks the left records failed, and only those.
#include "bll/task_recovery.h"

#include <gtest/gtest.h>

#include "bll/background_requests.h"
#include "bll/export_registry.h"
#include "bll/tests/cache_fixture.h"
#include "mirel/utils/cache/redis.h"

namespace bll {
namespace {

using bll::FileJobsExportRepo;
using domain::models::ExportState;
using infras::repos::TaskRunsRepo;

class ExportRecoveryTest : public testing::CachePoolTest {
 protected:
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
  TaskRunsRepo runs(infras::repos::kExportRunsPrefix, "admin@host:8080");
  TaskRunsRepo other_runs(infras::repos::kExportRunsPrefix, "company@host:8081");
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
  TaskRunsRepo restarted(infras::repos::kExportRunsPrefix, "admin@host:8080");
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

// Catches: a company deletion of a killed run left "running" after the
// restart, an ended or failed one marked, and the runs store left holding
// the old run's deletions.
TEST_F(ExportRecoveryTest, TheKilledRunsRunningDeletionsAreMarked) {
  infras::repos::DeleteCompanyStateRepo deletions;
  TaskRunsRepo runs(infras::repos::kDeletionRunsPrefix, "admin@host:8080");
  const std::pair<const char*, domain::models::DeleteCompanyState> left[] = {
      {"d1", {1, 30, 0, ""}}, {"d2", {2, 100, 0, ""}}, {"d3", {1, 10, 100, ""}}};
  for (const auto& [id, state] : left) {
    ASSERT_TRUE(runs.Claim(id).ok());
    ASSERT_TRUE(deletions.Update(id, state).ok());
  }
  TaskRunsRepo restarted(infras::repos::kDeletionRunsPrefix, "admin@host:8080");
  EXPECT_EQ(MarkAbandonedDeletions(deletions, restarted), 1u);
  auto stored = [&](const char* id) {
    auto s = deletions.Get(id);
    return s.ok() ? domain::models::StoredForm(*s).dump() : "none";
  };
  EXPECT_EQ(stored("d1"), domain::models::StoredForm(domain::models::DeleteCompanyState{1, 30, 100, ""}).dump());
  EXPECT_EQ(stored("d2"), domain::models::StoredForm(domain::models::DeleteCompanyState{2, 100, 0, ""}).dump());
  EXPECT_EQ(stored("d3"), domain::models::StoredForm(domain::models::DeleteCompanyState{1, 10, 100, ""}).dump());
  EXPECT_TRUE(restarted.Claimed().value_or(std::vector<std::string>{"x"}).empty());
}

// Catches: Redis down at start-up failing the start or marking anything.
TEST_F(ExportRecoveryTest, NoRedisMarksNothing) {
  mirel::cache::Close();
  TaskRunsRepo runs(infras::repos::kExportRunsPrefix, "admin@host:8080");
  EXPECT_EQ(MarkAbandonedExports(states_, runs), 0u);
}

}  // namespace
}  // namespace bll
