// One upload or download task: the segments of one file served through a
// listener of the transfer library on the task's port, one connection after
// the other, with every segment's progress and the task's start and end
// reported to the zone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kesto/kesto.h"
#include "node/service/firewall.h"
#include "node/service/storage/s3_entry.h"
#include "node/service/storage/storage_entry.h"
#include "node/service/task/auth_slot.h"
#include "node/service/task/bounded_queue.h"
#include "node/service/task/thread_group.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/task.h"

namespace node::service::task {

class AuthSlot;
class ConnMonitor;
class TaskManage;

// Operation codes of a task.
inline constexpr int kOpUpload = 1;    // the node receives
inline constexpr int kOpDownload = 2;  // the node sends

// Segment and task states.
inline constexpr int kStateNone = 0;  // not served yet; a task that could not start serving
inline constexpr int kStateRunning = 1;
inline constexpr int kStateFinished = 2;
inline constexpr int kStateFailed = 3;  // failed or stopped

// What every task of a node shares. The defaults are the node's; tests
// shorten the times.
struct TaskEnv {
  const Firewall* firewall = nullptr;             // set when the node manages firewall rules (auto_iptables)
  int kesto_log_level = 0;                        // handed to the library when serving starts
  int accept_timeout_us = 2'000'000;              // of each accept
  std::chrono::milliseconds stat_interval{1000};  // statistics of the connection served
  // Attempts per queued report: ten minutes at the pause below, as long as
  // the transfer service waits for a silent task, so a zone outage shorter
  // than that loses no report.
  int report_attempts = 600;
  // Once the task is stopped (a stop request, the node shutting down), so
  // that shutting down does not wait on an unreachable zone.
  int stopped_report_attempts = 10;
  std::chrono::milliseconds report_retry_wait{1000};  // between two attempts
  // Admit an upload's or download's connections only from the request's
  // client_ip, when it carries one.
  bool check_client_ip = true;
};

// One accepted connection's figures, copied from the library's statistics.
struct ConnStatistics {
  uint64_t bytes = 0;    // new payload bytes
  uint64_t traffic = 0;  // data bytes that travelled, repeats included
};

// The names a task admits: its segment ids that are well formed (the
// task's file id, "-", a number whose index lies inside the file), one path
// component each and short enough for the library. Others can never be
// served.
std::set<std::string> AdmittedSegments(const transfer::msg::BaseTask& base);

// The bytes a segment holds when complete: SegAvgSize, the rest of the file
// for the last one, 0 for a name that is no segment of the file.
uint64_t ExpectedSegmentSize(const std::string& segment_id, const transfer::msg::FileInfo& file);

// Created and configured by one thread (the plain setters, before Run);
// afterwards Stop, SetMaxBitrate, CurState and the accessors are
// thread-safe. Locks: a caller may hold its manager's lock when it calls
// CurState or Stop; the task never takes the manager's lock while it holds
// its own.
class Task {
 public:
  // REQUIRES: base.file is set. `mng` must outlive the task's Run.
  Task(transfer::msg::BaseTask base, int operation, TaskManage* mng, TaskEnv env);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Holds the task's port before anyone is told of it: the storage set, the
  // admission and the listener, bound and listening. kBusy when the port
  // could not be held (another program took it after it was checked); any
  // other code when the listener could not be set up at all. At most once,
  // before Run; Run opens the listener itself when this was not called.
  platform::Status Open();
  // The task's whole life, on its worker thread: firewall rule, report
  // sender, serving, final report, rule removed, out of the manager.
  void Run();
  // Ends the task: a running transfer is stopped at once; otherwise the
  // accept loop ends at its next check (within one accept time-out).
  void Stop();
  // 0 does nothing; otherwise the cap of later connections, and at once of
  // the connection being served.
  void SetMaxBitrate(uint64_t bits_per_second);
  // Null does nothing; otherwise every segment record names the entry.
  void SetStorageEntry(std::shared_ptr<storage::StorageEntry> entry);
  void SetStoragePath(std::string path) { storage_path_ = std::move(path); }
  void SetPort(uint16_t port) { port_ = port; }
  void SetKestoLogLevel(int level) { kesto_log_level_ = level; }
  void SetKestoBackend(int backend) { kesto_backend_ = backend; }

  // The record of the segment being served, totals refreshed; none between
  // connections.
  std::optional<transfer::msg::TaskState> CurState();
  // "<Task(%s op:%d port:%d backend:%d)>".
  std::string String() const;

  const std::string& Id() const { return base_.task_id; }
  int Operation() const { return operation_; }
  uint16_t Port() const { return port_; }
  int KestoBackend() const { return kesto_backend_; }
  // The final state once Run has ended (0 until then).
  int EndState() const { return end_state_.load(); }
  // Copies of the segment records, in segment-id order.
  std::vector<transfer::msg::TaskState> Segments() const;

 private:
  struct Segment {
    transfer::msg::TaskState state;
    bool copying = false;  // finished upload being copied into the bucket
  };

  // Serving (task_serve.cc).
  void runKestoServer();
  // Closes the listener Open made and frees what it used (both stay in place
  // when the library could not close it).
  void closeListener();
  void acceptLoop(KestoHandle listener);
  void handleKestoConn(KestoHandle conn);
  void fillSegmentState(Segment* seg, int wait_result, KestoHandle conn, size_t conn_index);
  void copyToBucket(std::shared_ptr<storage::S3Entry> s3, std::string segment_id);
  // Every segment finished or being copied: waits for the copies; then
  // whether every segment is finished.
  bool settled();

  void serveReport();
  void queueReport(transfer::msg::TaskState state);
  transfer::msg::TaskState taskReport(int state);
  bool allSegmentsFinishedLocked() const REQUIRES(mu_);
  // (total traffic, total bytes) over all connections.
  std::pair<uint64_t, uint64_t> calcTotalValuesLocked() const REQUIRES(mu_);
  void copyFigures(transfer::msg::TaskState* rec, ConnStatistics* conn, const SessionStatistics& st);

  const transfer::msg::BaseTask base_;
  const transfer::msg::FileInfo file_;  // base_.file
  const int operation_;
  TaskManage* const mng_;
  const TaskEnv env_;
  const std::set<std::string> admitted_;

  // Set before Run.
  uint16_t port_ = 0;
  std::string storage_path_;
  std::shared_ptr<storage::StorageEntry> entry_;
  std::shared_ptr<storage::S3Entry> s3_;  // entry_ when it is a bucket entry
  int kesto_log_level_ = 0;
  int kesto_backend_ = 0;

  std::atomic<uint64_t> max_bitrate_{0};
  std::atomic<bool> is_stop_{false};
  std::atomic<bool> bitrate_pending_{false};
  std::atomic<int> end_state_{kStateNone};
  bool is_start_ = false;     // worker only
  AuthSlot* auth_ = nullptr;  // worker only: the listener's admission while it serves

  // Made by Open, used and closed by Run (or closed by the destructor).
  KestoHandle listener_ = nullptr;
  IOUtilOps* ops_ = nullptr;
  std::unique_ptr<AuthSlot> slot_;

  BoundedQueue<transfer::msg::TaskState> reports_{20};
  ThreadGroup copies_;  // bucket copies of finished segments

  // The connections' figures and the segment records.
  mutable platform::Mutex mu_;
  std::map<std::string, Segment> segs_ GUARDED_BY(mu_);  // keys fixed at creation
  std::vector<ConnStatistics> conns_ GUARDED_BY(mu_);
  Segment* cur_ GUARDED_BY(mu_) = nullptr;          // the segment being served
  ConnMonitor* monitor_ GUARDED_BY(mu_) = nullptr;  // the watcher of that connection
};

}  // namespace node::service::task
