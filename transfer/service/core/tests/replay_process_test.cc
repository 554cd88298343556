// Two service processes on one task: replays that run at once leave the row
// one replay leaves, and a lock holder paused past the lock's expiry cannot
// overwrite what the next holder wrote. The second process is
// transfer_core_replay_helper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

extern char** environ;

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

class CoreReplayProcessTest : public OneFileTest {
 protected:
  // Starts the helper; its standard error goes to `err_file`.
  pid_t spawn(const std::string& task_id, const char* mode, int lock_expiry_ms, const std::string& err_file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string redis_db = std::to_string(redis_db_index()), expiry = std::to_string(lock_expiry_ms);
    std::string db_name = database();
    std::vector<char*> argv{const_cast<char*>(CORE_REPLAY_HELPER),
                            db_name.data(),
                            redis_db.data(),
                            const_cast<char*>(task_id.c_str()),
                            const_cast<char*>(mode),
                            expiry.data(),
                            nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, CORE_REPLAY_HELPER, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    return pid;
  }
  static int exitCode(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int redis_db_index() const { return redis_db(); }
  testing_util::TempDir tmp_;
};

// The columns a replay decides.
std::tuple<int, int64_t, int64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t> decided(const models::Task& t) {
  return {t.state,         t.start_at,    t.finish_at,   t.total_bytes,
          t.total_traffic, t.avg_bitrate, t.min_bitrate, t.max_bitrate};
}

// Catches reports applied twice, lost or out of order when two processes
// replay one task's list at once (the last totals come from the last
// segment report, so order shows), and a repeated end that changes the row.
TEST_F(CoreReplayProcessTest, ConcurrentReplaysLeaveTheRowOfOneReplay) {
  auto reports = [&](const std::string& id) {
    std::vector<msg::TaskState> r{TaskReport(id, 1, 1700000000)};
    for (int i = 0; i < 150; ++i) {
      r.push_back(SegReport(id, file_, i % 3, 1, i, 1000 + (i * 7919) % 5000, 10 * i + 1, 11 * i + 1));
    }
    r.push_back(TaskReport(id, 2, 1700000100));  // no totals: the last segment report's stay
    return r;
  };
  std::string one = NewTask(kUploader, file_, kOperationUpload);
  Post(one, reports(one));

  std::string two = NewTask(kUploader, file_, kOperationUpload);
  // Locks far longer than a replay: a helper descheduled while it holds one
  // must not lose it to the other (locks are released as each replay ends).
  pid_t a = spawn(two, "drain", 20000, tmp_.File("a.err"));
  pid_t b = spawn(two, "drain", 20000, tmp_.File("b.err"));
  int n = 0;
  for (const auto& r : reports(two)) {
    CORE_ASSERT_OK(core().tasks.SaveTaskState(r));
    if (++n % 20 == 0) std::this_thread::sleep_for(5ms);
  }
  CORE_ASSERT_OK(redis().Set("core-test:done", "1"));
  EXPECT_EQ(exitCode(a), 0) << readFile(tmp_.File("a.err"));
  EXPECT_EQ(exitCode(b), 0) << readFile(tmp_.File("b.err"));
  EXPECT_EQ(decided(TaskRow(two)), decided(TaskRow(one)));
  EXPECT_EQ(TaskRow(two).state, models::kTaskEnded);
  int applied = 0;
  for (const char* f : {"a.err", "b.err"}) {
    std::string err = readFile(tmp_.File(f));
    auto at = err.rfind("applied ");
    ASSERT_NE(at, std::string::npos) << err;
    applied += std::atoi(err.c_str() + at + 8);
    std::printf("helper %s: %s", f, err.c_str() + at);
  }
  EXPECT_EQ(applied, 150) << "every segment report applied exactly once";

  Post(two, {TaskReport(two, 3, 1700000200, 1, 1)});
  EXPECT_EQ(decided(TaskRow(two)), decided(TaskRow(one)));
}

// Catches a stale write: the helper takes the task's lock, applies a
// report and is stopped while holding the lock; the lock expires (1 s),
// this process ends the task; once continued, the helper must find its
// lock gone at its next step (taking its batch off the list) and stop,
// logged, before it writes anything; the newer row stays, and the report
// it never read waits for the next replay.
TEST_F(CoreReplayProcessTest, PausedLockHolderCannotOverwriteNewerState) {
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  CORE_ASSERT_OK(core().tasks.SaveTaskState(SegReport(id, file_, 0, 1, 10, 100, 10, 12)));
  // The helper's lock is taken after this moment, so it expires no earlier
  // than 1 s after it (the stop is seen later than it happens).
  const auto spawned_at = std::chrono::steady_clock::now();
  pid_t helper = spawn(id, "pause", 1000, tmp_.File("pause.err"));
  int st = 0;
  ASSERT_EQ(::waitpid(helper, &st, WUNTRACED), helper);
  ASSERT_TRUE(WIFSTOPPED(st)) << "the helper stops inside its replay";
  auto paused_at = std::chrono::steady_clock::now();

  Post(id, {TaskReport(id, 2, 1700000100, 500, 600)});  // waits out the helper's lock
  EXPECT_GE(std::chrono::steady_clock::now() - spawned_at, 900ms) << "the lock was still held";
  models::Task newer = TaskRow(id);
  ASSERT_EQ(newer.state, models::kTaskEnded);
  CORE_ASSERT_OK(core().tasks.SaveTaskState(TaskReport(id, 3, 1700000200, 9, 9)));
  std::this_thread::sleep_for(1100ms - (std::chrono::steady_clock::now() - paused_at));
  ASSERT_EQ(::kill(helper, SIGCONT), 0);

  EXPECT_EQ(exitCode(helper), 3) << readFile(tmp_.File("pause.err"));
  EXPECT_NE(readFile(tmp_.File("pause.err")).find("lock lost"), std::string::npos);
  EXPECT_EQ(decided(TaskRow(id)), decided(newer));
  auto left = redis().Command({"LLEN", TaskManage::StatesKey(id)});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->AsInteger().value_or(-1), 1) << "the report it never read waits in the list";
  Post(id, {});
  EXPECT_EQ(decided(TaskRow(id)), decided(newer));
  EXPECT_EQ(core().log.With("task.end").size(), 1u);
}

// Catches reports lost with a process that stops in the middle of a
// replay: the helper is killed while it holds a batch it has read, partly
// applied and partly announced; every report of the batch is still in the
// list, and the next replay applies them all.
TEST_F(CoreReplayProcessTest, KilledReplayLeavesItsBatchInTheList) {
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  CORE_ASSERT_OK(core().tasks.SaveTaskState(SegReport(id, file_, 0, 1, 10, 100, 10, 12)));
  CORE_ASSERT_OK(core().tasks.SaveTaskState(SegReport(id, file_, 1, 1, 20, 200, 30, 33)));
  CORE_ASSERT_OK(core().tasks.SaveTaskState(TaskReport(id, 2, 1700000100)));
  pid_t helper = spawn(id, "pause", 1000, tmp_.File("kill.err"));
  int st = 0;
  ASSERT_EQ(::waitpid(helper, &st, WUNTRACED), helper);
  ASSERT_TRUE(WIFSTOPPED(st)) << "the helper stops inside its replay";
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_EQ(::waitpid(helper, &st, 0), helper);
  auto left = redis().Command({"LLEN", TaskManage::StatesKey(id)});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->AsInteger().value_or(-1), 3) << "nothing is taken off the list before it is applied";

  Post(id, {});  // waits out the killed helper's lock
  models::Task row = TaskRow(id);
  EXPECT_EQ(row.state, models::kTaskEnded);
  EXPECT_EQ(row.total_bytes, 30u);
  EXPECT_EQ(row.total_traffic, 33u);
  EXPECT_EQ(row.max_bitrate, 200u);
  left = redis().Command({"LLEN", TaskManage::StatesKey(id)});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->AsInteger().value_or(-1), 0);
  EXPECT_EQ(core().log.With("task.end").size(), 1u);
}

}  // namespace
}  // namespace transfer::core::core_testing
