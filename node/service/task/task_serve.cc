// Serving a task through the transfer library: the storage description, the
// listener, the accept loop, each connection with its watcher, the segment's
// final state and the bucket copy of a finished upload segment.
#include <cstdio>
#include <cstring>
#include <map>

#include "node/service/storage/entry_paths.h"
#include "node/service/task/auth_slot.h"
#include "node/service/task/conn_monitor.h"
#include "node/service/task/kesto_calls.h"
#include "node/service/task/task.h"
#include "osvik/utils/log/log.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service::task {

using transfer::msg::TaskState;

namespace {

constexpr int kListenSessions = 5;
constexpr int kEmptyAcceptsToEnd = 3;

// Copies text into a zero-terminated field; false when it does not fit.
template <size_t N>
bool copyField(char (&field)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

platform::Status Task::Open() {
  using platform::Code;
  using platform::Status;
  if (listener_ != nullptr) return Status::Ok();
  kesto_setLogLevel(kesto_log_level_);

  const bool whole = storage::IsWholeFile(file_);
  StdStorageInfo info{};
  bool fits = copyField(info.path, storage_path_);
  if (whole) {
    info.is_no_slice = 1;
    fits = fits && copyField(info.filename, file_.name);
    info.filemode = file_.mode;
    info.filesize = static_cast<int64_t>(file_.size);
    info.seg_per_size = file_.seg_avg_size;
    info.seg_start_no = file_.seg_start_no;
    info.seg_cnt = file_.num_segs;
  }
  IOUtilOps* ops = fits ? std_storage_new(&info) : nullptr;
  if (ops == nullptr) {
    OSVIK_ERRORF("%s new std storage failed\n", String());
    return Status(Code::kInternal, "new std storage failed");
  }
  std::map<std::string, uint64_t> upload_sizes;
  if (operation_ == kOpUpload) {
    for (const auto& name : admitted_) upload_sizes.emplace(name, ExpectedSegmentSize(name, file_));
  }
  // The task belongs to the client it was granted to: its connections come
  // from the address the transfer service saw, on any port.
  std::string client_ip;
  if (env_.check_client_ip && !base_.client_ip.empty()) {
    if (SameClientIp(base_.client_ip, base_.client_ip)) {
      client_ip = base_.client_ip;
    } else {
      OSVIK_WARNINGF("%s client_ip %s is no IP address, connections are taken from any address\n", String(),
                     base_.client_ip);
    }
  }
  std::unique_ptr<AuthSlot> auth =
      AuthSlot::Acquire(admitted_, String(), std::move(upload_sizes), std::move(client_ip));
  KestoHandle listener =
      auth ? kesto_open(KESTO_ROLE_SERVER, static_cast<KESTO_BACKEND_TYPE>(kesto_backend_)) : nullptr;
  if (listener == nullptr) {
    OSVIK_ERRORF(auth ? "%s kesto open failed\n" : "%s no authorisation slot free\n", String());
    std_storage_free(ops);
    return Status(Code::kInternal, auth ? "kesto open failed" : "no authorisation slot free");
  }
  listener_ = listener;
  ops_ = ops;
  slot_ = std::move(auth);

  (void)kesto_setCallbacks(listener, ops);
  (void)kesto_setOpt(listener, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(slot_->Callback()), sizeof(void*));
  // On the listener the cap reaches every session before its transfer starts.
  (void)SetBitrateCap(listener, max_bitrate_.load());
  if (kesto_bind(listener, "0.0.0.0", port_) != 0) {
    OSVIK_ERRORF("%s kesto bind error\n", String());
    closeListener();
    return Status(Code::kBusy, "kesto bind error");
  }
  if (whole) {
    OSVIK_NOTICEF("completed file: set encrypt:%d mtusize:%d\n", file_.encryption_type, file_.encryption_block_size);
    int32_t enc = file_.encryption_type;
    if (kesto_setOpt(listener, KESTO_OPT_ENCRYPTION, &enc, sizeof enc) != 0) std::fputs("set encrypt failed\n", stderr);
    int32_t block = static_cast<int32_t>(file_.encryption_block_size);
    if (kesto_setOpt(listener, KESTO_OPT_MTU, &block, sizeof block) != 0) std::fputs("set blocksize failed\n", stderr);
  }
  // The WebSocket back end binds here.
  if (kesto_listen(listener, kListenSessions) != 0) {
    OSVIK_ERRORF("%s kesto listen error\n", String());
    closeListener();
    return Status(Code::kBusy, "kesto listen error");
  }
  return Status::Ok();
}

void Task::closeListener() {
  if (listener_ == nullptr) return;
  const bool closed = CloseHandle(listener_, String());
  listener_ = nullptr;
  copies_.JoinAll();
  OSVIK_INFOF("%s kesto close\n", String());
  if (!closed) {
    // The library may still call into both: keep them rather than free them under it.
    OSVIK_ERRORF("%s listener not closed, its storage set and authorisation stay\n", String());
    (void)slot_.release();
    ops_ = nullptr;
    return;
  }
  slot_.reset();  // no callback can come any more
  std_storage_free(ops_);
  ops_ = nullptr;
}

void Task::runKestoServer() {
  OSVIK_INFOF("%s run kesto server", String());
  if (listener_ == nullptr && !Open().ok()) return;
  auth_ = slot_.get();
  acceptLoop(listener_);
  auth_ = nullptr;
  closeListener();
}

bool Task::settled() {
  {
    platform::MutexLock lk(mu_);
    if (segs_.empty()) return false;
    for (const auto& [id, seg] : segs_) {
      if (seg.state.state != kStateFinished && !seg.copying) return false;
    }
  }
  copies_.JoinAll();
  platform::MutexLock lk(mu_);
  return allSegmentsFinishedLocked();
}

void Task::acceptLoop(KestoHandle listener) {
  int failures = 0;
  for (;;) {
    if (is_stop_.load()) {
      OSVIK_INFOF("%s kesto over\n", String());
      break;
    }
    KestoHandle conn = kesto_accept(listener, env_.accept_timeout_us);
    if (conn == nullptr) {
      OSVIK_ERRORF("%s kesto accept failed, kesto_errno:%d, times:%d\n", String(), kesto_getLastError(listener),
                   failures);
      if (++failures >= kEmptyAcceptsToEnd) {
        OSVIK_ERRORF("%s kesto accept failed too many times\n", String());
        break;
      }
      continue;
    }
    OSVIK_INFOF("%s accept handle:%p\n", String(), static_cast<void*>(conn));
    if (!is_start_) {
      is_start_ = true;
      queueReport(taskReport(kStateRunning));
    }
    handleKestoConn(conn);
    failures = 0;
    if (settled()) break;
  }
  copies_.JoinAll();
  // Finished only when every segment is; a stop or a silent client leaves
  // whatever is missing failed.
  platform::MutexLock lk(mu_);
  end_state_.store(!segs_.empty() && allSegmentsFinishedLocked() ? kStateFinished : kStateFailed);
}

void Task::handleKestoConn(KestoHandle conn) {
  size_t conn_index = 0;
  {
    platform::MutexLock lk(mu_);
    conns_.emplace_back();
    conn_index = conns_.size() - 1;
  }
  bitrate_pending_.store(false);  // the cap read next is this connection's
  OSVIK_INFOF("%s set bitrate: %d\n", String(), max_bitrate_.load());
  (void)SetBitrateCap(conn, max_bitrate_.load());

  const std::string name = SessionName(conn);
  Segment* seg = nullptr;
  {
    platform::MutexLock lk(mu_);
    auto it = segs_.find(name);
    // A segment still being copied into the bucket is not served again.
    if (it != segs_.end() && admitted_.count(name) && !it->second.copying) seg = &it->second;
  }
  if (seg == nullptr) {
    OSVIK_WARNINGF("%s is not in %s's segs\n", name, String());
    (void)CloseHandle(conn, String());
    return;
  }
  const uint64_t expected = ExpectedSegmentSize(name, file_);
  {
    platform::MutexLock lk(mu_);
    seg->state.state = kStateRunning;
    cur_ = seg;
  }

  // The watcher: figures every second, a stop or a new cap at once.
  bool recorded = false;   // monitor thread only
  bool stop_sent = false;  // monitor thread only
  ConnMonitor::Hooks hooks;
  hooks.tick = [&] {
    SessionStatistics st = ReadStatistics(conn);
    uint64_t accu = 0;
    {
      platform::MutexLock lk(mu_);
      copyFigures(&seg->state, &conns_[conn_index], st);
      accu = seg->state.accu_bytes;
    }
    OSVIK_DEBUGF("%s sid(%s) stat: total bytes: %d, bitrate:%d, traffic:%d\n", String(), name, st.totalBytes,
                 st.bitrate, st.totalTraffic);
    if (operation_ == kOpUpload && s3_ && accu > 0 && !recorded) {
      recorded = true;
      (void)s3_->AddRecord(file_, name);
    }
  };
  hooks.wake = [&] {
    if (is_stop_.load() && !stop_sent) {
      stop_sent = true;
      (void)kesto_stopGetFile(conn);
    }
    if (bitrate_pending_.exchange(false)) {
      OSVIK_WARNINGF("%s adjust bitrate: %d\n", String(), max_bitrate_.load());
      (void)SetBitrateCap(conn, max_bitrate_.load());
    }
  };
  ConnMonitor monitor(env_.stat_interval, std::move(hooks));
  {
    platform::MutexLock lk(mu_);
    monitor_ = &monitor;
  }
  if (is_stop_.load()) monitor.Wake();

  const int result = kesto_wait(conn);

  {
    platform::MutexLock lk(mu_);
    monitor_ = nullptr;
  }
  monitor.Finish();
  OSVIK_NOTICEF("%s seg(%s) is over\n", String(), name);
  {
    platform::MutexLock lk(mu_);
    cur_ = nullptr;
  }
  fillSegmentState(seg, result, conn, conn_index);
  // Before the session is closed, while the library still refuses its name:
  // a completed upload is never opened again.
  if (operation_ == kOpUpload && result == KESTO_WAIT_SUCCESS && auth_ != nullptr) auth_->MarkDone(name);
  OSVIK_DEBUGF("%s before conn close\n", String());
  (void)CloseHandle(conn, String());
  OSVIK_DEBUGF("%s after conn close\n", String());

  // Finished only when the library says so and every byte of the segment
  // is there; a segment stored short or long is failed.
  TaskState report;
  bool copy = false;
  {
    platform::MutexLock lk(mu_);
    const bool finished = result == KESTO_WAIT_SUCCESS && seg->state.accu_bytes == expected;
    seg->state.state = finished ? kStateFinished : kStateFailed;
    if (!finished) {
      OSVIK_WARNINGF("%s seg(%s) not finished: wait %d, %d of %d bytes\n", String(), name, result,
                     seg->state.accu_bytes, expected);
    }
    copy = finished && operation_ == kOpUpload && s3_ != nullptr;
    if (copy) {
      seg->state.state = kStateRunning;
      seg->copying = true;
    }
    report = seg->state;
  }
  if (copy) {
    copies_.Spawn([this, s3 = s3_, name] { copyToBucket(s3, name); });
    return;
  }
  queueReport(std::move(report));
}

void Task::fillSegmentState(Segment* seg, int wait_result, KestoHandle conn, size_t conn_index) {
  if (wait_result != KESTO_WAIT_SUCCESS && wait_result != KESTO_WAIT_FAILURE) {
    OSVIK_ERRORF("%s wait of seg(%s) gave %d, ending the task\n", String(), seg->state.segment_id, wait_result);
    is_stop_.store(true);
  }
  SessionStatistics st = ReadStatistics(conn);
  platform::MutexLock lk(mu_);
  seg->state.state = wait_result == KESTO_WAIT_SUCCESS ? kStateFinished : kStateFailed;
  copyFigures(&seg->state, &conns_[conn_index], st);
  auto [traffic, bytes] = calcTotalValuesLocked();
  seg->state.total_traffic = traffic;
  seg->state.total_bytes = bytes;
}

void Task::copyToBucket(std::shared_ptr<storage::S3Entry> s3, std::string segment_id) {
  auto r = s3->SegmentUploadOK(segment_id, file_);
  if (!r.ok()) OSVIK_ERRORF("%s copy seg(%s) to bucket failed: %s\n", String(), segment_id, r.fault().ToString());
  TaskState report;
  {
    platform::MutexLock lk(mu_);
    Segment& seg = segs_.at(segment_id);
    seg.copying = false;
    seg.state.state = r.ok() ? kStateFinished : kStateFailed;
    seg.state.timestamp = static_cast<int64_t>(std::time(nullptr));
    report = seg.state;
  }
  queueReport(std::move(report));
}

}  // namespace node::service::task
