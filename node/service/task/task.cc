// A task's records, controls and reports.
#include "node/service/task/task.h"

#include <ctime>
#include <thread>

#include "node/service/ports.h"
#include "node/service/storage/paths.h"
#include "node/service/storage/storage_url.h"
#include "node/service/task/conn_monitor.h"
#include "node/service/task/task_manage.h"
#include "osvik/utils/log/format.h"
#include "osvik/utils/log/log.h"

namespace node::service::task {

using transfer::msg::TaskState;

namespace {
constexpr size_t kMaxNameBytes = 255;  // the library keeps 255 characters and a zero

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
}  // namespace

std::set<std::string> AdmittedSegments(const transfer::msg::BaseTask& base) {
  std::set<std::string> out;
  if (!base.file || !base.segments) return out;
  for (const auto& id : *base.segments) {
    if (id.size() > kMaxNameBytes || !storage::IsPlainComponent(id)) continue;
    // The dash is compared too, so with file id f1 the name f1-3 passes this test and f10-3 does
    // not; a name shorter than the prefix simply differs.
    if (id.compare(0, base.file->id.size() + 1, base.file->id + "-") != 0) continue;
    auto index = storage::GetSegmentIndex(id, *base.file);
    if (!index.ok() || *index < 0 || *index >= base.file->num_segs) continue;
    out.insert(id);
  }
  return out;
}

uint64_t ExpectedSegmentSize(const std::string& segment_id, const transfer::msg::FileInfo& file) {
  auto index = storage::GetSegmentIndex(segment_id, file);
  return index.ok() ? storage::SegmentSize(file, *index) : 0;
}

// file_ and admitted_ are built from base_, not from the moved parameter, which relies on base_
// being declared first. Every requested id gets a record, also one that AdmittedSegments left out;
// a repeated id keeps its first record. cur_ points into segs_, so no record may be removed later.
Task::Task(transfer::msg::BaseTask base, int operation, TaskManage* mng, TaskEnv env)
    : base_(std::move(base)),
      file_(*base_.file),
      operation_(operation),
      mng_(mng),
      env_(env),
      admitted_(AdmittedSegments(base_)) {
  if (base_.segments) {
    for (const auto& id : *base_.segments) {
      if (segs_.count(id)) continue;
      Segment seg;
      seg.state.manage_center_codename = base_.manage_center_codename;
      seg.state.task_id = base_.task_id;
      seg.state.file_id = file_.id;
      seg.state.segment_id = id;
      seg.state.operation = operation_;
      seg.state.state = kStateNone;
      segs_.emplace(id, std::move(seg));
    }
  }
}

// Matters for a task that Open gave a listener but that never ran, as when the manager refused it.
Task::~Task() { closeListener(); }

std::string Task::String() const {
  return osvik::log::Sprintf("<Task(%s op:%d port:%d backend:%d)>", base_.task_id, operation_, port_, kesto_backend_);
}

void Task::SetStorageEntry(std::shared_ptr<storage::StorageEntry> entry) {
  if (!entry) return;
  platform::MutexLock lk(mu_);
  for (auto& [id, seg] : segs_) seg.state.storage_name = entry->Name();
  s3_ = std::dynamic_pointer_cast<storage::S3Entry>(entry);
  entry_ = std::move(entry);
}

// The flag is set before the wake so that the woken hook can see it. mu_ is held across Wake
// because monitor_ can only be cleared under it. Without a connection nothing is woken and the
// flag alone ends the task.
void Task::Stop() {
  is_stop_.store(true);
  platform::MutexLock lk(mu_);
  if (monitor_ != nullptr) monitor_->Wake();
}

void Task::SetMaxBitrate(uint64_t bits_per_second) {
  if (bits_per_second == 0) return;
  // The cap is stored before the pending flag, so whoever sees the flag reads this cap or a later
  // one.
  max_bitrate_.store(bits_per_second);
  bitrate_pending_.store(true);
  platform::MutexLock lk(mu_);
  if (monitor_ != nullptr) monitor_->Wake();
}

std::pair<uint64_t, uint64_t> Task::calcTotalValuesLocked() const {
  uint64_t traffic = 0, bytes = 0;
  for (const auto& c : conns_) {
    traffic += c.traffic;
    bytes += c.bytes;
  }
  return {traffic, bytes};
}

std::optional<TaskState> Task::CurState() {
  platform::MutexLock lk(mu_);
  if (cur_ == nullptr) return std::nullopt;
  auto [traffic, bytes] = calcTotalValuesLocked();
  cur_->state.total_traffic = traffic;
  cur_->state.total_bytes = bytes;
  return cur_->state;
}

std::vector<TaskState> Task::Segments() const {
  platform::MutexLock lk(mu_);
  std::vector<TaskState> out;
  for (const auto& [id, seg] : segs_) out.push_back(seg.state);
  return out;
}

bool Task::allSegmentsFinishedLocked() const {
  for (const auto& [id, seg] : segs_) {
    if (seg.state.state != kStateFinished) return false;
  }
  return true;
}

// Negative library figures become 0, as a cast would turn -1 into a huge count. The figures are
// assigned, not added, so repeated calls for one connection do not count it twice in
// calcTotalValuesLocked.
void Task::copyFigures(TaskState* rec, ConnStatistics* conn, const SessionStatistics& st) {
  rec->accu_bytes = st.totalBytes > 0 ? static_cast<uint64_t>(st.totalBytes) : 0;
  rec->bitrate = st.bitrate > 0 ? static_cast<uint64_t>(st.bitrate) : 0;
  rec->traffic = st.totalTraffic > 0 ? static_cast<uint64_t>(st.totalTraffic) : 0;
  rec->bytes = st.totalPayload > 0 ? static_cast<uint64_t>(st.totalPayload) : 0;
  rec->timestamp = nowSeconds();
  conn->traffic = rec->traffic;
  conn->bytes = rec->bytes;
}

TaskState Task::taskReport(int state) {
  TaskState s;
  s.manage_center_codename = base_.manage_center_codename;
  s.task_id = base_.task_id;
  s.file_id = file_.id;
  s.state = state;
  s.timestamp = nowSeconds();
  s.storage_name = entry_ ? entry_->Name() : "";
  s.operation = operation_;
  return s;
}

void Task::queueReport(TaskState state) {
  if (!reports_.Push(std::move(state))) OSVIK_ERRORF("%s report queue closed, report dropped\n", String());
}

// Sends one report at a time, so those behind a report being retried wait and the order is kept.
void Task::serveReport() {
  while (auto s = reports_.Pop()) {
    for (int attempt = 1;; ++attempt) {
      if (mng_->Report({*s}).ok()) break;
      // The limit is chosen anew after each failure: a Stop during attempt 200 of 600 makes it 10,
      // so the report is dropped when that attempt fails.
      if (attempt >= (is_stop_.load() ? env_.stopped_report_attempts : env_.report_attempts)) {
        OSVIK_ERRORF("%s report of state %d (seg %q) dropped after %d attempts\n", String(), s->state, s->segment_id,
                     attempt);
        break;
      }
      std::this_thread::sleep_for(env_.report_retry_wait);
    }
  }
  OSVIK_DEBUGF("%s report routine quit\n", String());
}

void Task::Run() {
  const char* proto = ProtocolOfBackend(kesto_backend_);
  if (env_.firewall != nullptr) env_.firewall->Accept(proto, port_);
  std::thread sender([this] { serveReport(); });

  runKestoServer();
  OSVIK_INFOF("%s ready to end", String());

  TaskState final_report = taskReport(end_state_.load());
  {
    platform::MutexLock lk(mu_);
    auto [traffic, bytes] = calcTotalValuesLocked();
    final_report.total_traffic = traffic;
    final_report.total_bytes = bytes;
  }
  queueReport(std::move(final_report));
  // Closed only after the final report is queued, as a closed queue refuses it.
  reports_.Close();
  // Dropped before the join, since the sender may go on retrying for minutes after serving has
  // ended.
  if (env_.firewall != nullptr) env_.firewall->Drop(proto, port_);
  sender.join();
  // Comes after the join, so that while the sender still retries a stop request reaches the task
  // through the manager and shortens the wait.
  mng_->DelTask(base_.task_id, this);
  OSVIK_INFOF("%s quit", String());
}

}  // namespace node::service::task
