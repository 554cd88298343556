// A task-row save refused by the database while a task's end replays: the
// end must be neither announced nor logged until it is stored.
#include <chrono>
#include <thread>

#include "transfer/models/task.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

using core::kOperationUpload;

class SaveFailureTest : public WiredTest {
 protected:
  void Sql(const std::string& sql) { ASSERT_TRUE(db().Exec(sql).ok()) << sql; }
};

// Catches a failed save ignored once the report was consumed: the watchers
// acted on an end that was never stored and the row stayed running.
TEST_F(SaveFailureTest, EndReportRefusedOnceIsStoredAnnouncedAndLoggedOnce) {
  core::core_testing::EventLog log;
  core::core_testing::TaskRecorder rec(&log);
  wired().tasks().AddWatcher(&rec);
  const std::string pkg = CreatePackage({150}, {});
  const models::File f = Files(pkg).at(0);
  const std::string t = StartTask(kUploader, f, kOperationUpload);
  PostReports(t, {TaskReport(t, 1, 1700000000), SegReport(t, f, 0, 2, 100, 1000, 100, 105)});
  ASSERT_EQ(TaskRow(t).state, models::kTaskRunning);

  Sql("CREATE TRIGGER refuse_task_update BEFORE UPDATE ON task FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  CORE_ASSERT_OK(wired().tasks().SaveTaskState(TaskReport(t, 2, 1700000010, 150, 160)));
  wired().tasks().ProcessTaskStatesAsync(t, 200, std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(TaskRow(t).state, models::kTaskRunning);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE task_id = ?", t), 0) << "an unstored end is logged";

  Sql("DROP TRIGGER refuse_task_update");
  for (int i = 0; i < 500 && TaskRow(t).state != models::kTaskEnded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  wired().tasks().Stop();
  wired().WaitIdle();
  const models::Task row = TaskRow(t);
  EXPECT_EQ(row.state, models::kTaskEnded);
  EXPECT_EQ(row.total_traffic, 160u);
  EXPECT_EQ(log.With("task.end").size(), 1u);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE task_id = ?", t), 1);
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
