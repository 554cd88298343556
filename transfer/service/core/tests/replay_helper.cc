// A second transfer-service process for the two-process tests: replays one
// task's pending reports on the test's MariaDB and Redis databases.
//
//   transfer_core_replay_helper <database> <redis db> <task id> drain|pause <lock expiry ms>
//
// drain: replays until the Redis key "core-test:done" exists and the list
// is empty, writes "applied <n> segment reports" to standard error and
// exits 0. pause: replays once and stops itself (SIGSTOP) inside
// the first running notification, still holding the task's lock; exits 0
// on success, 3 when a save was refused as stale or the replay found its
// lock gone, 1 on any other failure.
// The server addresses come from the environment of testing/env.h.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/env.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/task_manage.h"

namespace {

class PauseOnFirstRunning : public transfer::core::TaskWatcher {
 public:
  void OnTaskCreate(const transfer::core::Task&) override {}
  void OnTaskEnd(const transfer::core::Task&) override {}
  void OnTaskStart(const transfer::core::Task&) override {}
  void OnTaskRunning(const transfer::core::Task&, const transfer::msg::TaskState&) override {
    if (paused_) return;
    paused_ = true;
    ::raise(SIGSTOP);
  }

 private:
  bool paused_ = false;
};

// Counts the segment reports this process applied.
class CountRunning : public transfer::core::TaskWatcher {
 public:
  void OnTaskCreate(const transfer::core::Task&) override {}
  void OnTaskEnd(const transfer::core::Task&) override {}
  void OnTaskStart(const transfer::core::Task&) override {}
  void OnTaskRunning(const transfer::core::Task&, const transfer::msg::TaskState&) override { ++n; }
  int n = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <database> <redis db> <task id> drain|pause <lock expiry ms>\n", argv[0]);
    return 2;
  }
  const std::string database = argv[1], task_id = argv[3], mode = argv[4];
  platform::db::Config cfg;
  cfg.driver = "mysql";
  cfg.host = testing_util::MysqlAddr().host;
  cfg.port = testing_util::MysqlAddr().port;
  cfg.user = testing_util::MysqlUser();
  cfg.password = testing_util::MysqlPassword();
  cfg.database = database;
  auto db = platform::db::Db::Open(cfg);
  if (!db.ok()) {
    std::fprintf(stderr, "db: %s\n", db.status().ToString().c_str());
    return 1;
  }
  platform::redis::Options ro;
  ro.host = testing_util::RedisAddr().host;
  ro.port = testing_util::RedisAddr().port;
  ro.db = std::atoi(argv[2]);
  transfer::core::CoreDeps deps;
  deps.db = db->get();
  deps.redis = osvik::cache::RedisPool::FromOptions(ro);
  deps.lock_options.expiry = std::chrono::milliseconds(std::atoi(argv[5]));
  deps.lock_options.tries = 2000;  // 20 s for the other helper's replay
  deps.lock_options.retry_delay = std::chrono::milliseconds(10);
  transfer::core::TaskManage tasks(deps);
  if (!tasks.CreateTaskCache(1000).ok()) return 1;
  PauseOnFirstRunning pause;
  if (mode == "pause") {
    tasks.AddWatcher(&pause);
    auto s = tasks.ProcessTaskStates(task_id);
    if (s.ok()) return 0;
    std::fprintf(stderr, "replay: %s\n", s.ToString().c_str());
    return transfer::core::IsStaleRow(s) || osvik::lock::IsLockLost(s) ? 3 : 1;
  }
  CountRunning counted;
  tasks.AddWatcher(&counted);
  auto pool = deps.redis->Pool();
  if (!pool.ok()) return 1;
  for (;;) {
    if (auto s = tasks.ProcessTaskStates(task_id); !s.ok()) {
      std::fprintf(stderr, "replay: %s\n", s.ToString().c_str());
      return 1;
    }
    auto done = pool->Exists("core-test:done");
    auto left = pool->Command({"LLEN", transfer::core::TaskManage::StatesKey(task_id)});
    if (done.ok() && *done && left.ok() && left->AsInteger().value_or(1) == 0) {
      std::fprintf(stderr, "applied %d segment reports\n", counted.n);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
