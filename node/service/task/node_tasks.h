// The node's task layer: upload and download tasks (storage entry, paths,
// storage URL and port chosen, then the task started on a worker of its
// own), speed tests, stop requests, file deletion and the load figures.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "node/service/firewall.h"
#include "node/service/ports.h"
#include "node/service/storage/storage_mng.h"
#include "node/service/task/kesto_test_task.h"
#include "node/service/task/task.h"
#include "node/service/task/task_manage.h"
#include "node/service/task/thread_group.h"
#include "node/service/task_layer.h"
#include "node/service/zone/identity.h"

namespace node::service::task {

struct NodeTaskDeps {
  storage::StorageManage* storages = nullptr;
  const PortFetcher* ports = nullptr;
  const Firewall* firewall = nullptr;      // null: the node manages no firewall rules
  const NodeIdentity* identity = nullptr;  // ZoneID and NodeID of storage URLs
  StateReporter reporter;                  // to the zone
};

struct NodeTaskOptions {
  int kesto_log_level = 0;
  TaskEnv task;       // its firewall and log level come from the deps and the field above
  KestoTestEnv test;  // its firewall comes from the deps
  std::chrono::milliseconds state_report_interval{5000};
};

// Thread-safe. Every pointer of the deps must outlive the layer.
class NodeTaskLayer final : public TaskLayer {
 public:
  NodeTaskLayer(NodeTaskDeps deps, NodeTaskOptions options = {});
  // Stops every task and waits for every task and speed test to end.
  ~NodeTaskLayer() override;

  // Starts the 5-second report of the segments being served.
  void Start() override;

  // Entry: of the file's storage URL when it has one (its parse error;
  // ErrStorageNotFound when the node lacks it; ErrNoStorage when its free
  // bytes are below Size), else the entry named storage_name, else the
  // first fit for Size (ErrNoStorage when none). Then the write path, the
  // storage URL (both checked: ErrInvalidParam for paths the entry refuses
  // or the library cannot take), the port (ErrPortAllocationFailed), and
  // the task (refused while a task of the same id runs). Nothing is started
  // on failure.
  transfer::Outcome<transfer::msg::TaskRsp> CreateUploadTask(const transfer::msg::UploadReq& req) override;
  // The entry of the file's storage URL (no fallback, no size test), its
  // read path, which must exist except on "s3" entries ("path %s is not
  // existed"), the port and the task. The answer has no storage URL.
  transfer::Outcome<transfer::msg::TaskRsp> CreateDownloadTask(const transfer::msg::DownloadReq& req) override;
  // Starts a speed test on the test port; never fails (a port held by
  // another test makes the new test end at once).
  transfer::Outcome<transfer::msg::KestoTestTaskRsp> CreateKestoTestTask(
      const transfer::msg::KestoTestTaskReq& req) override;
  transfer::Outcome<> StopTask(const std::string& task_id) override { return mng_.StopTask(task_id); }
  transfer::Outcome<> DeleteFile(const transfer::msg::FileInfo& file) override;
  TaskLoad Load() override;
  // Reports the segments being served, stops every task and waits until
  // `deadline` for the tasks (with their end reports) and speed tests to
  // end.
  bool StopAll(std::chrono::steady_clock::time_point deadline) override;

  TaskManage& Manager() { return mng_; }
  // Waits until no task and no speed test runs.
  void WaitIdle() { workers_.JoinAll(); }

 private:
  // The task of a request, configured and registered (not yet running).
  transfer::Outcome<std::shared_ptr<Task>> newTask(const transfer::msg::BaseTask& base, int operation,
                                                   std::shared_ptr<storage::StorageEntry> entry, std::string path);
  // Draws ports until the task's listener holds one (a few attempts); false
  // when none could be held.
  bool holdPort(Task& task, int operation);

  const NodeTaskDeps deps_;
  NodeTaskOptions options_;
  TaskManage mng_;
  ThreadGroup workers_;  // declared last: joined before the manager goes
};

}  // namespace node::service::task
