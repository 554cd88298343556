// The zones' task-state callback at the core: which reports of a batch are
// stored and applied (the sender's own tasks only, each report once across
// a failed attempt and its resend), what the batch answers, and what stays
// remembered for a resend, on MariaDB and Redis.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transfer/service/core/task_report_batch.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

const std::string kOtherZone = CoreTest::Id('c', 2);

// One report of a batch: the task it names ("" none, "?" a task without
// a row) and the segment it reports.
struct Item {
  std::string task;
  int segment = 0;
};

struct Case {
  const char* name;
  std::optional<std::string> sender;         // the authenticated zone; none: no zone authentication
  std::map<std::string, std::string> tasks;  // label -> zone of the task
  std::vector<Item> batch;
  std::set<size_t> stored_before;                   // what an earlier attempt of this batch stored
  bool earlier_by_other_sender = false;             // ... remembered under another sender's key
  std::string broken;                               // the task whose pending list is not a list
  bool fails = false;                               // the answer: ad hoc error, else ok
  std::map<std::string, std::vector<int>> applied;  // label -> segments applied, in order
  std::set<size_t> remembered_after;                // indices kept under the batch's key
};

class TaskReportBatchTest : public OneFileTest {
 protected:
  // A task row of the package's file in `zone`, through the engine.
  std::string newTask(const std::string& zone) {
    models::Task t;
    t.user_id = kUploader;
    t.file_id = file_.id;
    t.package_id = pkg_;
    t.project_id = kProject;
    t.zone_id = zone;
    t.operation = 1;
    CORE_EXPECT_OK(core().tasks.CreateTask(t));
    return t.id;
  }

  // The segments of the reports the replays applied to `id`. A replay here
  // first drains the task's list under its lock: whatever was stored before
  // has then been applied and announced.
  std::vector<int> appliedSegments(const std::string& id) {
    (void)core().tasks.ProcessTaskStates(id);  // fails on a list made broken on purpose
    std::vector<int> out;
    for (const std::string& e : core().log.With("task.running " + id + " ")) {
      for (int i = 0; i < 3; ++i) {
        if (e == "task.running " + id + " " + Unpacker().GenerateSegmentId(file_.id, i) + " 1") out.push_back(i);
      }
    }
    return out;
  }

  std::set<size_t> remembered(const std::string& key) {
    std::set<size_t> out;
    auto r = redis().Command({"SMEMBERS", key});
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return out;
    auto members = r->AsStrings();
    if (members.ok()) {
      for (const auto& m : *members) out.insert(std::stoul(m));
    }
    return out;
  }

  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    core().log.Clear();
    std::map<std::string, std::string> ids;  // label -> task id
    for (const auto& [label, zone] : c.tasks) ids[label] = newTask(zone);
    std::vector<msg::TaskState> batch;
    for (const Item& it : c.batch) {
      const std::string id = it.task.empty() ? "" : it.task == "?" ? Id('9', 9) : ids.at(it.task);
      batch.push_back(SegReport(id, file_, it.segment, 1, 10 * (it.segment + 1), 100 + it.segment));
    }
    const std::string sender = c.sender.value_or("");
    const std::string key = TaskManage::BatchKey(sender, batch);
    if (!c.stored_before.empty()) {
      const std::string earlier_key = c.earlier_by_other_sender ? TaskManage::BatchKey(sender + "x", batch) : key;
      core().tasks.RememberStoredOfBatch(earlier_key, c.stored_before);
    }
    if (!c.broken.empty()) {
      ASSERT_TRUE(redis().Set(TaskManage::StatesKey(ids.at(c.broken)), "not a list").ok());
    }

    Outcome<> r = StoreReportBatch(core().tasks, db(), c.sender, batch);

    if (c.fails) {
      ASSERT_FALSE(r.ok());
      const Error e = r.fault().AsError();
      EXPECT_EQ(e.http_code, 500);
      EXPECT_EQ(e.code, kAdHocErrorCode);
      EXPECT_NE(e.reason.find("WRONGTYPE"), std::string::npos) << e.reason;
    } else {
      EXPECT_TRUE(r.ok()) << Describe(r);
    }
    for (const auto& [label, id] : ids) {
      const auto want = c.applied.count(label) != 0 ? c.applied.at(label) : std::vector<int>{};
      EXPECT_EQ(appliedSegments(id), want) << "task " << label;
    }
    EXPECT_EQ(remembered(key), c.remembered_after);
  }
};

// Catches: a zone reporting another zone's task, a report stored for a task
// that has no row, a resend storing again what its failed attempt stored
// (applied twice), a batch of one sender skipping by another sender's
// attempt, a failure answered as success, and a batch key left behind.
TEST_F(TaskReportBatchTest, Table) {
  const std::vector<Case> cases = {
      {"the owner's reports", kZone, {{"a", kZone}}, {{"a", 0}, {"a", 1}}, {}, false, "", false, {{"a", {0, 1}}}, {}},
      {"another zone's task is skipped",
       kZone,
       {{"a", kZone}, {"b", kOtherZone}},
       {{"b", 0}, {"a", 2}},
       {},
       false,
       "",
       false,
       {{"a", {2}}},
       {}},
      {"without zone authentication every task counts",
       std::nullopt,
       {{"b", kOtherZone}},
       {{"b", 0}, {"b", 1}},
       {},
       false,
       "",
       false,
       {{"b", {0, 1}}},
       {}},
      {"unknown task and empty id skipped",
       kZone,
       {{"a", kZone}},
       {{"?", 0}, {"", 0}, {"a", 1}},
       {},
       false,
       "",
       false,
       {{"a", {1}}},
       {}},
      {"a store failure is answered and what was stored remembered",
       kZone,
       {{"a", kZone}, {"c", kZone}},
       {{"a", 0}, {"c", 0}, {"a", 1}},
       {},
       false,
       "c",
       true,
       {{"a", {0, 1}}},
       {0, 2}},
      {"a resend skips what its attempt stored and forgets the batch",
       kZone,
       {{"a", kZone}, {"c", kZone}},
       {{"a", 0}, {"c", 0}, {"a", 1}},
       {0, 2},
       false,
       "",
       false,
       {{"c", {0}}},
       {}},
      {"a resend that fails again keeps both attempts' stores",
       kZone,
       {{"a", kZone}, {"c", kZone}},
       {{"a", 0}, {"c", 0}, {"a", 1}},
       {0},
       false,
       "c",
       true,
       {{"a", {1}}},
       {0, 2}},
      {"a new batch skips nothing of another sender's attempt",
       kZone,
       {{"a", kZone}},
       {{"a", 0}, {"a", 1}},
       {0},
       true,
       "",
       false,
       {{"a", {0, 1}}},
       {}},
  };
  for (const Case& c : cases) {
    run(c);
    if (HasFatalFailure()) return;
  }
}

// Catches: the resend bookkeeping only working when filled by hand: a batch
// that fails part-way and is resent whole once the fault is gone applies
// every report exactly once.
TEST_F(TaskReportBatchTest, FailedBatchResentWholeAppliesEachReportOnce) {
  const std::string a = newTask(kZone);
  const std::string c = newTask(kZone);
  const std::vector<msg::TaskState> batch = {SegReport(a, file_, 0, 1, 10, 100), SegReport(c, file_, 0, 1, 10, 100),
                                             SegReport(a, file_, 1, 1, 20, 101)};
  ASSERT_TRUE(redis().Set(TaskManage::StatesKey(c), "not a list").ok());
  EXPECT_FALSE(StoreReportBatch(core().tasks, db(), kZone, batch).ok());
  EXPECT_EQ(appliedSegments(a), (std::vector<int>{0, 1}));
  ASSERT_TRUE(redis().Del(TaskManage::StatesKey(c)).ok());
  CORE_EXPECT_OK(StoreReportBatch(core().tasks, db(), kZone, batch));
  EXPECT_EQ(appliedSegments(a), (std::vector<int>{0, 1}));
  EXPECT_EQ(appliedSegments(c), (std::vector<int>{0}));
  EXPECT_TRUE(remembered(TaskManage::BatchKey(kZone, batch)).empty());
  // The same batch once more is a new delivery: stored and applied again.
  CORE_EXPECT_OK(StoreReportBatch(core().tasks, db(), kZone, batch));
  EXPECT_EQ(appliedSegments(c), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace transfer::core::core_testing
