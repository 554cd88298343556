// What the node's HTTP API and its load report need of the task code: start
// upload, download and speed-test tasks, stop tasks, delete stored files,
// and the running tasks' counts and rates.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

namespace node::service {

// The running tasks of the task manager (speed tests not counted).
struct TaskLoad {
  int upload_tasks = 0;     // operation 1
  int download_tasks = 0;   // any other operation
  uint64_t rx_bitrate = 0;  // sum of the current bit rates of upload tasks
  uint64_t tx_bitrate = 0;  // the same over download tasks
};

// Implementations are thread-safe: requests arrive concurrently. An Error of
// the shared table passes to the zone unchanged; any other failure reaches it
// as 500 with errno 100 and the failure's text.
class TaskLayer {
 public:
  virtual ~TaskLayer() = default;

  // Starts the background work (the periodic state reporter). Called once,
  // after the node has logged in to its zone.
  virtual void Start() = 0;

  // Chooses storage and port, starts the task and fills the answer (host
  // and token left empty). Nothing is started on failure.
  virtual transfer::Outcome<transfer::msg::TaskRsp> CreateUploadTask(const transfer::msg::UploadReq& req) = 0;
  virtual transfer::Outcome<transfer::msg::TaskRsp> CreateDownloadTask(const transfer::msg::DownloadReq& req) = 0;
  virtual transfer::Outcome<transfer::msg::KestoTestTaskRsp> CreateKestoTestTask(
      const transfer::msg::KestoTestTaskReq& req) = 0;
  // Asks the task to stop; an unknown id is no failure.
  virtual transfer::Outcome<> StopTask(const std::string& task_id) = 0;
  // Removes the stored file its Storage URL names.
  virtual transfer::Outcome<> DeleteFile(const transfer::msg::FileInfo& file) = 0;

  virtual TaskLoad Load() = 0;

  // The orderly stop, once no request comes any more: stops every task and
  // waits until `deadline` for them to end, each reporting its segments'
  // and its own end to the zone. False when some still run then. A layer
  // that runs no tasks has nothing to stop.
  virtual bool StopAll(std::chrono::steady_clock::time_point) { return true; }
};

}  // namespace node::service
