// The task tests' node, zone and files.
#include "task_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "kesto/kesto.h"
#include "node/service/storage/fs_entry.h"
#include "transfer/msg/json_codec.h"

namespace nodetest {

using transfer::msg::FileInfo;
using transfer::msg::TaskState;
using namespace std::chrono_literals;

// Loops without a limit until one number passes both checks. The scheduler is a local one, so
// these draws leave the drawn counts of udp_ports_ and tcp_ports_ at zero, which
// FailedCreationStartsNothing relies on.
uint16_t FreePort() {
  node::service::PortCheckByListen check;
  CountingPorts draw;
  for (;;) {
    uint16_t p = draw.Port();
    if (check.IsValid("udp", p) && check.IsValid("tcp", p)) return p;
  }
}

FileInfo ThreeSegmentFile(int storage_mode, uint64_t size) {
  FileInfo f;
  f.id = kFileId;
  f.package_id = kPackageId;
  f.name = "report.bin";
  f.path = "docs/2024";
  f.size = size;
  f.seg_avg_size = kSeg;
  // Rounds up so that a partial last segment counts: the default size 2109497 gives (2109497 +
  // 1048575) / 1048576 = 3, while exactly 2 MiB gives 2.
  f.num_segs = static_cast<int>((size + kSeg - 1) / kSeg);
  f.seg_start_no = 1;
  f.storage_mode = storage_mode;
  return f;
}

FileInfo OneSegmentFile(uint64_t size) {
  FileInfo f = ThreeSegmentFile(0, size);
  // Both fields are replaced together: with kSeg left as the average, a 6 MiB file would still be
  // cut into six segments.
  f.seg_avg_size = size;
  f.num_segs = 1;
  return f;
}

std::vector<std::string> SegmentIds(const FileInfo& f) {
  std::vector<std::string> out;
  for (int i = 0; i < f.num_segs; ++i) out.push_back(f.id + "-" + std::to_string(f.seg_start_no + i));
  return out;
}

// Every segment before i has the average size, so only the last may be shorter; segment 2 of the
// default file starts at 2097152.
uint64_t SegmentOffset(const FileInfo& f, int i) { return static_cast<uint64_t>(i) * f.seg_avg_size; }
uint64_t SegmentBytes(const FileInfo& f, int i) { return node::service::storage::SegmentSize(f, i); }

void TaskFixture::SetUp() {
  // SetUp runs for each test, but a static local is initialised once, so the library is set up a
  // single time per process.
  static bool initialised = [] {
    kesto_global_init();
    return true;
  }();
  (void)initialised;
  ASSERT_TRUE(zone_.Start().ok());
  zone_.AnswerWith("POST", kZoneStates, [this](const testing_util::RecordedRequest& r) {
    platform::MutexLock lk(mu_);
    // Refusals come before decoding, so a refused post leaves nothing in accepted_ and its states
    // appear there only if sent again.
    if (fail_next_ > 0) {
      --fail_next_;
      return testing_util::FakeReply{500, {}, R"({"errno":100,"errmsg":"zone busy"})"};
    }
    std::vector<TaskState> states;
    if (!transfer::msg::Decode(r.body, &states).ok()) {
      return testing_util::FakeReply{400, {}, R"({"errno":107,"errmsg":"invalid param"})"};
    }
    // One post may carry several states; they are appended in the order of arrival.
    accepted_.insert(accepted_.end(), states.begin(), states.end());
    return testing_util::FakeReply{200, {}, "{}"};
  });
  identity_.SetLogin({kNodeId, kZoneId, "node-token", "api-key"});
  node::service::ZoneClientOptions o;
  o.zone_url = zone_.BaseUrl();
  o.timeout = 2s;
  zone_client_ = std::make_unique<node::service::ZoneClient>(o, &identity_, &facts_);

  node::service::storage::StorageContext ctx;
  ctx.tables = tables_.tables();
  ctx.spawn = InlineSpawner();
  auto entry = node::service::storage::FileSystemEntry::New("data1", "fs", dir_.File("data1"), 0, ctx);
  ASSERT_TRUE(entry.ok()) << Describe(entry);
  storages_.AddEntry(*entry);
  ports_ = std::make_unique<node::service::PortFetcher>(udp_ports_, tcp_ports_,
                                                        std::make_shared<node::service::PortCheckByListen>());
  firewall_ = std::make_unique<node::service::Firewall>(runner_);
  // Must be set before MakeLayer, because Options() copies test_port_ into the layer's options.
  test_port_ = FreePort();
  MakeLayer();
}

void TaskFixture::TearDown() {
  // The layer goes first because its reporter holds a raw pointer to the zone client; the server
  // stops last, so reports sent until then still get an answer.
  layer_.reset();
  zone_client_.reset();
  zone_.Stop();
}

node::service::task::NodeTaskOptions TaskFixture::Options() const {
  node::service::task::NodeTaskOptions o;
  o.task.accept_timeout_us = 400'000;
  o.task.stat_interval = 100ms;
  // Tests read this and the stopped budget back through Options() to work out how many posts to
  // expect.
  o.task.report_attempts = 10;
  o.task.stopped_report_attempts = 3;
  o.task.report_retry_wait = 50ms;
  o.test.accept_timeout_us = 400'000;
  o.test.stat_interval = 100ms;
  o.test.port = test_port_;
  o.state_report_interval = std::chrono::hours(1);  // tests call ReportServing themselves
  // ZERIN_TEST_KESTO_LOG=0..4: the library's own log lines, to debug a run.
  if (const char* l = std::getenv("ZERIN_TEST_KESTO_LOG")) o.kesto_log_level = std::atoi(l);
  return o;
}

void TaskFixture::MakeLayer() {
  // Destroys the old layer before the new one is built; assignment alone would have both alive at
  // once, sharing the ports and the firewall.
  layer_.reset();
  node::service::task::NodeTaskDeps deps;
  deps.storages = &storages_;
  deps.ports = ports_.get();
  deps.firewall = firewall_.get();
  deps.identity = &identity_;
  // Captured as a plain pointer, so zone_client_ must outlive the layer.
  auto* zc = zone_client_.get();
  deps.reporter = [zc](const std::vector<TaskState>& s) { return zc->ReportTaskStates(s); };
  layer_ = std::make_unique<node::service::task::NodeTaskLayer>(std::move(deps), Options());
}

transfer::msg::UploadReq TaskFixture::UploadReq(const std::string& task_id, const FileInfo& file, int backend) const {
  transfer::msg::UploadReq r;
  r.manage_center_codename = "mc-1";
  r.task_id = task_id;
  r.user_id = "u-1";
  r.file = file;
  r.segments = SegmentIds(file);
  r.kesto_backend = backend;
  r.size = file.size;
  return r;
}

transfer::msg::DownloadReq TaskFixture::DownloadReq(const std::string& task_id, FileInfo file, int backend) const {
  transfer::msg::DownloadReq r;
  r.manage_center_codename = "mc-1";
  r.task_id = task_id;
  r.user_id = "u-2";
  // A URL set by the test is kept, which lets it name a bad or foreign storage.
  if (file.storage.empty()) file.storage = StorageUrl(file);
  // Has to run before file is moved from on the next line.
  r.segments = SegmentIds(file);
  r.file = std::move(file);
  r.kesto_backend = backend;
  return r;
}

std::string TaskFixture::StorageUrl(const FileInfo& file, const std::string& entry) const {
  // Mode 0 names the directory holding the segments, package id then file id; other modes name the
  // file itself, ending in docs/2024/report.bin for ThreeSegmentFile.
  const std::string path =
      file.storage_mode == 0 ? file.package_id + "/" + file.id : file.package_id + "/" + file.path + "/" + file.name;
  return std::string("fs://") + kZoneId + "/" + kNodeId + "/" + entry + "/" + path;
}

std::vector<TaskState> TaskFixture::Accepted() const {
  platform::MutexLock lk(mu_);
  return accepted_;
}

std::vector<TaskState> TaskFixture::AcceptedOf(const std::string& task_id) const {
  std::vector<TaskState> out;
  // Accepted() returns a copy, so mu_ is not held while filtering.
  for (auto& s : Accepted()) {
    if (s.task_id == task_id) out.push_back(s);
  }
  return out;
}

std::optional<TaskState> TaskFixture::WaitTaskEnd(const std::string& task_id, std::chrono::milliseconds timeout) {
  std::optional<TaskState> end;
  WaitUntil(
      [&] {
        for (auto& s : AcceptedOf(task_id)) {
          // Segment reports and task reports in state 1 do not end the wait; if several reports
          // match, the last one is returned.
          if (s.IsTaskReport() && s.state != 1) end = s;
        }
        return end.has_value();
      },
      timeout);
  return end;
}

void TaskFixture::FailNextReports(int n) {
  platform::MutexLock lk(mu_);
  // Replaces the remaining count rather than adding to it, so 0 ends the refusals.
  fail_next_ = n;
}

bool TaskFixture::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate is tested before the deadline, so it runs at least once and again after the last
  // sleep.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

uint16_t TaskFixture::ListeningPort(const transfer::msg::TaskRsp& rsp) {
  const uint16_t port = static_cast<uint16_t>(rsp.port);
  return WaitPortHeld(rsp.kesto_backend, port) ? port : 0;
}

int TaskFixture::RuleCommands(const std::string& flag, const std::string& proto, uint16_t port) const {
  int n = 0;
  for (const auto& c : runner_->Commands()) {
    // The size test comes first to keep c[6] in range; shorter commands are not counted.
    if (c.size() > 6 && c[1] == flag && c[4] == proto && c[6] == std::to_string(port)) ++n;
  }
  return n;
}

}  // namespace nodetest
