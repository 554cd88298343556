// Upload and download tasks served through the real transfer library over
// loopback, with the library's client role in this process and a scripted
// zone behind the real zone client: whole transfers compared byte by byte,
// what reaches the zone, authorisation, stops, failing storage, the
// firewall rule and the port released on every path.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "kesto/kesto.h"
#include "node/service/storage/fs_entry.h"
#include "node/service/task/task_manage.h"
#include "task_fixture.h"

namespace nodetest {
namespace {

using node::service::task::kStateFailed;
using node::service::task::kStateFinished;
using node::service::task::kStateRunning;
using transfer::msg::FileInfo;
using transfer::msg::TaskState;
using namespace std::chrono_literals;

std::string slice(const std::string& whole, uint64_t off, uint64_t n) { return whole.substr(off, n); }

// The segment-end reports of a task, by segment id.
std::map<std::string, TaskState> segmentEnds(const std::vector<TaskState>& states) {
  std::map<std::string, TaskState> out;
  for (const auto& s : states) {
    if (!s.IsTaskReport() && s.state != kStateRunning) out[s.segment_id] = s;
  }
  return out;
}

struct Case {
  const char* what;
  int backend;
  bool upload;
  int storage_mode;
};

class TaskTransferTest : public TaskFixture, public ::testing::WithParamInterface<Case> {};

// Every segment of a three-segment file through the task: the client moves
// each, the zone hears start, three segment ends and the end with the
// task's totals, and the data on the other side is byte-identical. Catches:
// segments stored in the wrong place or order, wrong figures or states in
// the reports, a task that does not end after its last segment, and the
// firewall rule or port kept after the end.
TEST_P(TaskTransferTest, ServesThreeSegments) {
  const Case& c = GetParam();
  const FileInfo file = ThreeSegmentFile(c.storage_mode);
  const auto ids = SegmentIds(file);
  const std::string whole_path = dir_.File("whole.bin");
  ASSERT_TRUE(WritePattern(whole_path, file.size, kSeed));
  const std::string whole = ReadAll(whole_path);
  const std::string seg_dir = dir_.File("data1/" + file.package_id + "/" + file.id);
  const std::string whole_dir = dir_.File("data1/" + file.package_id + "/" + file.path);

  transfer::msg::TaskRsp rsp;
  if (c.upload) {
    for (int i = 0; i < file.num_segs; ++i) {
      ASSERT_TRUE(WritePattern(client_.File(ids[i]), SegmentBytes(file, i), kSeed, SegmentOffset(file, i)));
    }
    auto r = layer_->CreateUploadTask(UploadReq("t-up", file, c.backend));
    ASSERT_TRUE(r.ok()) << Describe(r);
    rsp = *r;
    EXPECT_EQ(rsp.storage_url, StorageUrl(file));
  } else {
    if (c.storage_mode == 0) {
      ASSERT_EQ(::system(("mkdir -p " + seg_dir).c_str()), 0);
      for (int i = 0; i < file.num_segs; ++i) {
        ASSERT_TRUE(WritePattern(seg_dir + "/" + ids[i], SegmentBytes(file, i), kSeed, SegmentOffset(file, i)));
      }
    } else {
      ASSERT_EQ(::system(("mkdir -p " + whole_dir).c_str()), 0);
      ASSERT_TRUE(WritePattern(whole_dir + "/" + file.name, file.size, kSeed));
    }
    auto r = layer_->CreateDownloadTask(DownloadReq("t-up", file, c.backend));
    ASSERT_TRUE(r.ok()) << Describe(r);
    rsp = *r;
    EXPECT_EQ(rsp.storage_url, "");
  }
  EXPECT_EQ(rsp.task_id, "t-up");
  EXPECT_EQ(rsp.kesto_backend, c.backend);
  const uint16_t port = ListeningPort(rsp);
  ASSERT_GT(port, 0);

  for (int i = 0; i < file.num_segs; ++i) {
    ClientTransfer t{c.backend, port, client_.path(), ids[i]};
    ClientResult r = c.upload ? KestoPut(t) : KestoGet(t);
    ASSERT_EQ(r.result, 0) << "segment " << ids[i];
  }
  auto end = WaitTaskEnd("t-up");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFinished);
  EXPECT_EQ(end->file_id, file.id);
  EXPECT_EQ(end->storage_name, "data1");
  EXPECT_EQ(end->operation, c.upload ? 1 : 2);
  EXPECT_EQ(end->manage_center_codename, "mc-1");
  if (c.upload) {
    EXPECT_EQ(end->total_bytes, file.size);  // new payload over the three connections
  }
  EXPECT_GE(end->total_traffic, end->total_bytes);

  const auto states = AcceptedOf("t-up");
  ASSERT_GE(states.size(), 5u);
  EXPECT_TRUE(states.front().IsTaskReport());
  EXPECT_EQ(states.front().state, kStateRunning);
  EXPECT_TRUE(states.back().IsTaskReport());
  const auto ends = segmentEnds(states);
  ASSERT_EQ(ends.size(), 3u);
  uint64_t traffic = 0;
  for (int i = 0; i < file.num_segs; ++i) {
    const TaskState& s = ends.at(ids[i]);
    EXPECT_EQ(s.state, kStateFinished) << ids[i];
    EXPECT_EQ(s.accu_bytes, SegmentBytes(file, i)) << ids[i];
    EXPECT_EQ(s.storage_name, "data1");
    traffic += s.traffic;
  }
  EXPECT_EQ(end->total_traffic, traffic);

  for (int i = 0; i < file.num_segs; ++i) {
    const std::string want = slice(whole, SegmentOffset(file, i), SegmentBytes(file, i));
    if (!c.upload) {
      EXPECT_TRUE(ReadAll(client_.File(ids[i])) == want) << ids[i];
    } else if (c.storage_mode == 0) {
      EXPECT_TRUE(ReadAll(seg_dir + "/" + ids[i]) == want) << ids[i];
    }
  }
  if (c.upload && c.storage_mode != 0) {
    EXPECT_TRUE(ReadAll(whole_dir + "/" + file.name) == whole);
  }

  const char* proto = c.backend == 1 ? "tcp" : "udp";
  layer_->WaitIdle();
  EXPECT_EQ(RuleCommands("-I", proto, port), 1);
  EXPECT_EQ(RuleCommands("-D", proto, port), 1);
  EXPECT_TRUE(node::service::PortCheckByListen().IsValid(proto, port));
  EXPECT_EQ(layer_->Manager().Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, TaskTransferTest,
                         ::testing::Values(Case{"udp_upload", 0, true, 0}, Case{"udp_download", 0, false, 0},
                                           Case{"ws_upload", 1, true, 0}, Case{"ws_download", 1, false, 0},
                                           Case{"udp_upload_whole", 0, true, 1},
                                           Case{"ws_download_whole", 1, false, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

class TaskAuthTest : public TaskFixture, public ::testing::WithParamInterface<int> {};

// Peers the task must refuse in the library's authorisation, before any
// file is created: a wrong auth string for a real segment, the right auth
// string for a segment of the file that the task does not serve, and a
// name that climbs out of the directory. The task then gets no connection
// and ends after three empty accepts, with no start report. Catches: the
// name checked only after the library has created the file, the auth
// string not checked, and a task that never ends without clients.
TEST_P(TaskAuthTest, RefusesBeforeStorage) {
  const int backend = GetParam();
  FileInfo file = ThreeSegmentFile(0);
  auto req = UploadReq("t-auth", file, backend);
  req.segments = std::vector<std::string>{file.id + "-1", file.id + "-2"};
  auto rsp = layer_->CreateUploadTask(req);
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  const uint16_t port = ListeningPort(*rsp);
  ASSERT_GT(port, 0);
  IOUtilOps* dummy = dummy_storage_new(static_cast<int64_t>(kSeg));
  struct Peer {
    std::string name;
    Auth auth;
  } peers[] = {{file.id + "-1", Auth::kBad},
               {file.id + "-3", Auth::kGood},
               {"../x", Auth::kGood},
               {file.id + "-1", Auth::kNone}};
  for (const auto& p : peers) {
    ClientTransfer t{backend, port, client_.path(), p.name, p.auth, 0, dummy};
    EXPECT_NE(KestoPut(t).result, 0) << p.name;
  }
  dummy_storage_free(dummy);
  auto end = WaitTaskEnd("t-auth");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFailed);
  EXPECT_EQ(AcceptedOf("t-auth").size(), 1u) << "only the end report";
  const std::string seg_dir = dir_.File("data1/" + file.package_id + "/" + file.id);
  for (const char* name : {"-1", "-3"}) EXPECT_FALSE(Exists(seg_dir + "/" + file.id + name)) << name;
  EXPECT_FALSE(Exists(dir_.File("data1/" + file.package_id + "/x")));
  layer_->WaitIdle();
  EXPECT_EQ(RuleCommands("-D", backend == 1 ? "tcp" : "udp", port), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, TaskAuthTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "udp" : "ws"; });

// A stop while a segment is transferring (slowed by the task's cap, which
// the library applies from the session's start): the transfer is stopped
// at once, the partial segment is reported failed, never finished, and the
// task ends with 3 long before the segment would have ended. The 5-second
// batch meanwhile carries the segment in progress. Catches: a stop signal lost while the watcher
// was busy, a partial upload reported finished, and a stopped task ending
// with 2.
TEST_F(TaskFixture, StopDuringSegmentEndsWithFailed) {
  const FileInfo file = OneSegmentFile(6 * kSeg);
  std::vector<std::string> ids = SegmentIds(file);
  ASSERT_TRUE(WritePattern(client_.File(ids[0]), SegmentBytes(file, 0), kSeed));
  auto req = UploadReq("t-stop", file);
  req.max_bitrate = 4'000'000;  // 0.5 MB/s: the segment would take twelve seconds
  auto rsp = layer_->CreateUploadTask(req);
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  ClientResult client;
  std::thread put([&] { client = KestoPut({0, ListeningPort(*rsp), client_.path(), ids[0]}); });

  ASSERT_TRUE(WaitUntil([&] {
    bool moving = false;
    layer_->Manager().WalkTasks([&](node::service::task::Task& t) {
      auto s = t.CurState();
      moving = s && s->accu_bytes > 0;
    });
    return moving;
  }));
  layer_->Manager().ReportServing();
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(layer_->StopTask("t-stop").ok());
  auto end = WaitTaskEnd("t-stop", 20s);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  put.join();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFailed);
  EXPECT_LE(took, 6s);  // well before the segment's twelve seconds, even on a loaded machine
  EXPECT_NE(client.result, 0);

  const auto states = AcceptedOf("t-stop");
  bool batch_seen = false;
  for (const auto& s : states) {
    if (s.segment_id == ids[0] && s.state == kStateRunning) batch_seen = s.accu_bytes > 0;
  }
  EXPECT_TRUE(batch_seen);
  const auto ends = segmentEnds(states);
  ASSERT_EQ(ends.count(ids[0]), 1u);
  EXPECT_EQ(ends.at(ids[0]).state, kStateFailed);
  EXPECT_LT(ends.at(ids[0]).accu_bytes, SegmentBytes(file, 0));
  EXPECT_TRUE(layer_->StopTask("no-such-task").ok());
}

// A cap above the library's signed 32 bits is clamped, not wrapped: 2^32 +
// 800 bits/s would wrap to 800 (100 bytes/s) and the segment would never
// arrive. Catches: the cap converted with a plain cast.
TEST_F(TaskFixture, CapAboveInt32IsClamped) {
  const FileInfo file = OneSegmentFile(kSeg);
  const std::string id = SegmentIds(file)[0];
  ASSERT_TRUE(WritePattern(client_.File(id), file.size, kSeed));
  auto req = UploadReq("t-cap", file);
  req.max_bitrate = (1ull << 32) + 800;
  auto rsp = layer_->CreateUploadTask(req);
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  EXPECT_EQ(rsp->max_bitrate, req.max_bitrate);
  EXPECT_EQ(KestoPut({0, ListeningPort(*rsp), client_.path(), id}).result, 0);
  auto end = WaitTaskEnd("t-cap");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFinished);
}

// Restores the file-size limit of the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

// A storage that fails in the middle of a segment (writes past 1 MiB
// refused): the segment is failed and so is the task. Catches: a segment
// counted finished because the client sent every byte.
TEST_F(TaskFixture, StorageFailingMidWriteFailsSegment) {
  const FileInfo file = OneSegmentFile(3 * kSeg);
  const std::string id = SegmentIds(file)[0];
  ASSERT_TRUE(WritePattern(client_.File(id), file.size, kSeed));
  auto rsp = layer_->CreateUploadTask(UploadReq("t-full", file));
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  const uint16_t port = ListeningPort(*rsp);
  {
    FileSizeLimit limit(kSeg);
    EXPECT_NE(KestoPut({0, port, client_.path(), id}).result, 0);
  }
  auto end = WaitTaskEnd("t-full");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFailed);
  const auto ends = segmentEnds(AcceptedOf("t-full"));
  ASSERT_EQ(ends.count(id), 1u);
  EXPECT_EQ(ends.at(id).state, kStateFailed);
}

// A segment whose transfer completes with fewer bytes than the file says it
// holds: a download of a short stored segment (an upload declaring fewer
// bytes is refused before it starts, below). Catches: a segment counted
// finished on the library's success alone.
TEST_F(TaskFixture, ShortSegmentIsNotFinished) {
  const FileInfo file = OneSegmentFile(kSeg);
  const std::string id = SegmentIds(file)[0];
  const std::string stored_dir = dir_.File("data1/" + file.package_id + "/" + file.id);
  const std::string task_id = "t-short-down";
  ASSERT_EQ(::system(("mkdir -p " + stored_dir).c_str()), 0);
  ASSERT_TRUE(WritePattern(stored_dir + "/" + id, kSeg / 2, kSeed));
  auto rsp = layer_->CreateDownloadTask(DownloadReq(task_id, file));
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  ClientTransfer t{0, ListeningPort(*rsp), client_.path(), id};
  EXPECT_EQ(KestoGet(t).result, 0);
  auto end = WaitTaskEnd(task_id);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFailed);
  const auto ends = segmentEnds(AcceptedOf(task_id));
  ASSERT_EQ(ends.count(id), 1u);
  EXPECT_EQ(ends.at(id).state, kStateFailed);
  EXPECT_EQ(ends.at(id).accu_bytes, kSeg / 2);
}

// Catches a node storing whatever size an upload declares under its
// segment id (a one-segment file of 1 KiB took 100 MiB; the room check ran
// on the file's size): a peer declaring any other size than the segment's
// is refused before anything is made, on both back ends; the right size is
// then stored and the task finishes.
TEST_F(TaskFixture, UploadDeclaringAnotherSizeIsRefused) {
  for (int backend : {KESTO_BACKEND_UDP, KESTO_BACKEND_WS}) {
    const FileInfo file = OneSegmentFile(1024);
    const std::string id = SegmentIds(file)[0];
    const std::string task_id = "t-size-" + std::to_string(backend);
    const std::string stored = dir_.File("data1/" + file.package_id + "/" + file.id + "/" + id);
    std::remove(stored.c_str());  // the other back end's upload of the same file
    auto rsp = layer_->CreateUploadTask(UploadReq(task_id, file, backend));
    ASSERT_TRUE(rsp.ok()) << Describe(rsp);
    const uint16_t port = ListeningPort(*rsp);
    for (uint64_t size : {uint64_t{1024} * 100, uint64_t{1025}, uint64_t{1023}}) {
      ASSERT_TRUE(WritePattern(client_.File(id), size, kSeed));
      ClientTransfer t{backend, port, client_.path(), id};
      EXPECT_NE(KestoPut(t).result, 0) << size << " bytes declared, backend " << backend;
      EXPECT_FALSE(Exists(stored)) << size << " bytes declared, backend " << backend;
    }
    ASSERT_TRUE(WritePattern(client_.File(id), 1024, kSeed));
    ClientTransfer t{backend, port, client_.path(), id};
    ASSERT_EQ(KestoPut(t).result, 0) << "backend " << backend;
    auto end = WaitTaskEnd(task_id);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->state, kStateFinished);
    EXPECT_TRUE(ReadAll(stored) == ReadAll(client_.File(id)));
  }
}

// A zone that never takes a report: each is tried a bounded number of
// times, and the task still ends and leaves the manager. Catches: a report
// sender that retries forever and holds the task.
TEST_F(TaskFixture, ReportsGiveUpAfterBoundedAttempts) {
  FailNextReports(1000);
  auto rsp = layer_->CreateUploadTask(UploadReq("t-lost", OneSegmentFile(kSeg)));
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  layer_->WaitIdle();
  EXPECT_EQ(layer_->Manager().Size(), 0u);
  EXPECT_EQ(zone_.RequestsTo("POST", kZoneStates).size(), static_cast<size_t>(Options().task.report_attempts));
}

// A stopped task (a stop request, the node shutting down) gives a report up
// after the short budget. Catches: a shutdown held for the whole outage
// budget by an unreachable zone.
TEST_F(TaskFixture, StoppedTaskGivesReportsUpSooner) {
  FailNextReports(1000);
  auto rsp = layer_->CreateUploadTask(UploadReq("t-stopped", OneSegmentFile(kSeg)));
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  ASSERT_TRUE(layer_->StopTask("t-stopped").ok());
  layer_->WaitIdle();
  EXPECT_EQ(layer_->Manager().Size(), 0u);
  EXPECT_EQ(zone_.RequestsTo("POST", kZoneStates).size(), static_cast<size_t>(Options().task.stopped_report_attempts));
}

// Reports the zone refuses are sent again until it takes them, in order.
// Catches: a segment-end or task-end report lost on one failed post.
TEST_F(TaskFixture, RefusedReportsAreResent) {
  const FileInfo file = OneSegmentFile(kSeg);
  const std::string id = SegmentIds(file)[0];
  ASSERT_TRUE(WritePattern(client_.File(id), file.size, kSeed));
  FailNextReports(3);
  auto rsp = layer_->CreateUploadTask(UploadReq("t-retry", file));
  ASSERT_TRUE(rsp.ok()) << Describe(rsp);
  EXPECT_EQ(KestoPut({0, ListeningPort(*rsp), client_.path(), id}).result, 0);
  auto end = WaitTaskEnd("t-retry");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFinished);
  const auto states = AcceptedOf("t-retry");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[0].IsTaskReport());
  EXPECT_EQ(states[1].segment_id, id);
  EXPECT_EQ(states[1].state, kStateFinished);
  EXPECT_TRUE(states[2].IsTaskReport());
  EXPECT_EQ(zone_.RequestsTo("POST", kZoneStates).size(), 6u);
}

// A second task under a running task's id is refused and starts nothing;
// the running one is untouched. Catches: the second replacing the first in
// the manager (whose removal then dropped the newer task).
TEST_F(TaskFixture, DuplicateTaskIdRefused) {
  const FileInfo file = ThreeSegmentFile(0);
  auto first = layer_->CreateUploadTask(UploadReq("t-dup", file));
  ASSERT_TRUE(first.ok()) << Describe(first);
  auto second = layer_->CreateUploadTask(UploadReq("t-dup", file));
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.fault().AsError().reason.find("already exists"), std::string::npos);
  EXPECT_EQ(layer_->Manager().Size(), 1u);
  EXPECT_EQ(layer_->Load().upload_tasks, 1);
  EXPECT_TRUE(layer_->StopTask("t-dup").ok());
  auto end = WaitTaskEnd("t-dup", 5s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->state, kStateFailed);
  layer_->WaitIdle();
  EXPECT_EQ(layer_->Manager().Size(), 0u);
  EXPECT_EQ(runner_->Commands().size(), 2u);  // one rule opened and closed
}

// Requests that fail before anything starts: no port drawn, no task, no
// rule. Catches: the storage URL built after the task had started, paths
// the library cannot hold, and the documented errors.
TEST_F(TaskFixture, FailedCreationStartsNothing) {
  node::service::storage::StorageContext ctx;
  ctx.tables = tables_.tables();
  auto odd = node::service::storage::FileSystemEntry::New("d%41ta", "fs", dir_.File("odd"), 0, ctx);
  ASSERT_TRUE(odd.ok());
  storages_.AddEntry(*odd);

  FileInfo long_name = ThreeSegmentFile(1);
  long_name.name = std::string(300, 'n');
  FileInfo missing = ThreeSegmentFile(0);
  struct Case {
    const char* what;
    std::function<transfer::Outcome<transfer::msg::TaskRsp>()> call;
    std::string reason;
  } cases[] = {
      {"url naming another entry",
       [&] {
         auto r = UploadReq("t-x", ThreeSegmentFile(0));
         r.storage_name = "d%41ta";
         return layer_->CreateUploadTask(r);
       },
       "invalid param"},
      {"name too long for the library", [&] { return layer_->CreateUploadTask(UploadReq("t-x", long_name)); },
       "invalid param"},
      {"entry the node lacks",
       [&] {
         auto f = ThreeSegmentFile(0);
         f.storage = StorageUrl(f, "data9");
         return layer_->CreateUploadTask(UploadReq("t-x", f));
       },
       "storage not found"},
      {"download path missing", [&] { return layer_->CreateDownloadTask(DownloadReq("t-x", missing)); },
       "is not existed"},
      {"download without url",
       [&] {
         auto r = DownloadReq("t-x", missing);
         r.file->storage = "fs://zone-1";
         return layer_->CreateDownloadTask(r);
       },
       "invalid storage url"},
  };
  for (auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.fault().AsError().reason.find(c.reason), std::string::npos) << c.what << ": " << r.fault().ToString();
  }
  EXPECT_EQ(udp_ports_->drawn.load(), 0);
  EXPECT_EQ(layer_->Manager().Size(), 0u);
  EXPECT_TRUE(runner_->Commands().empty());
}

}  // namespace
}  // namespace nodetest
