// Faults on the main road with nothing lost: one transfer-service instance
// killed (kill -9), Redis restarted, a node killed in the middle of a
// segment and started again (the segment resumes from the node's
// checkpoint), a 20 s zone outage, and a flood of task states past the
// transfer service's backlog bound, each in the middle of an upload.
// Every case ends with the package complete: the jobs finished, the tasks
// ended (none ended for silence), the recipient's copy byte for byte the
// sender's file and "zerin:tasks" empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesto/bitmap.h"
#include "kesto/checkpoint.h"
#include "kesto/kesto.h"
#include "node/tests/kesto_client.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/e2e/e2e_harness.h"
#include "transfer/models/tables.h"
#include "transfer/msg/settings.h"

namespace e2e {
namespace {

constexpr uint64_t kMiB = 1 << 20;

template <class... P>
int64_t scalar(platform::db::Db& db, const std::string& sql, const P&... params) {
  auto r = db.Query(sql, params...);
  if (!r.ok() || r->empty()) return -1;
  return (*r)[0].Int64(size_t{0}).value_or(-1);
}

class FaultTest : public MainRoadTest {
 protected:
  // Starts everything; the sender creates a package of one file of `size`
  // bytes in segments of `seg` for kRecipientA through the package routes;
  // writes the sender's file and caps uploads at `upload_bps`, so that a
  // fault lands while segments move.
  void prepare(uint64_t size, uint64_t seg, uint64_t upload_bps) {
    StartAll();
    ASSERT_FALSE(HasFatalFailure()) << Logs();
    const auto layout = nlohmann::json{{"min_seg_size", seg}, {"max_segs_num", 25}}.dump();
    ASSERT_TRUE(manager().SetProjectFields(kProjectId, layout).ok());
    zclient::NewPackage p;
    p.project_id = kProjectId;
    p.title = "fault";
    p.recipients = {kRecipientA};
    p.files = {{"payload.bin", size}};
    auto made = zclient::CreatePackage(SessionOf(kUploader), p);
    ASSERT_TRUE(made.ok()) << made.status().ToString() << "\n" << Logs();
    ASSERT_EQ(made->files.size(), 1u);
    package_ = made->package.id;
    shape_ = made->files[0];
    ASSERT_EQ(shape_.seg_size, seg);
    src_ = work().File("payload.bin");
    ASSERT_TRUE(nodetest::WritePattern(src_, size, 41));
    auto r = db().Exec("UPDATE `server_config` SET `max_upload_bps` = ?", static_cast<int64_t>(upload_bps));
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }

  // The sender's upload on a thread of its own; done_ follows its progress.
  void startUpload() {
    auto session = SessionOf(kUploader);
    session.progress = [this](uint64_t done, uint64_t) { done_ = done; };
    upload_ = std::async(std::launch::async, [this, session] { return zclient::Upload(session, shape_, src_); });
  }
  bool waitDone(uint64_t bytes, int seconds) {
    return WaitFor([&] { return done_.load() >= bytes; }, seconds);
  }
  platform::Result<zclient::Figures> joinUpload() { return upload_.get(); }

  // An 8 MiB upload in 1 MiB segments at 2 MB/s, `fault` made once the
  // first segment is in; the upload still succeeds and nothing is lost.
  void faultMidUpload(const std::function<void()>& fault) {
    prepare(8 * kMiB, kMiB, 16'000'000);
    ASSERT_FALSE(HasFatalFailure());
    startUpload();
    ASSERT_TRUE(waitDone(kMiB, 30)) << Logs();
    fault();
    ASSERT_FALSE(HasFatalFailure()) << Logs();
    auto up = joinUpload();
    ASSERT_TRUE(up.ok()) << up.status().ToString() << "\n" << Logs();
    expectNothingLost();
  }

  // Asks again until an upload succeeds (the nodes may still be logging in).
  platform::Result<zclient::Figures> uploadAgain(int seconds) {
    platform::Result<zclient::Figures> r = platform::Status(platform::Code::kIo, "not tried");
    (void)WaitFor(
        [&] {
          r = zclient::Upload(SessionOf(kUploader), shape_, src_);
          return r.ok();
        },
        seconds);
    return r;
  }

  // The node whose storage holds the package; -1 when none does.
  int nodeHolding() const {
    for (int i = 0; i < kNodes; ++i) {
      struct stat st {};
      if (::stat((NodeStorage(i) + "/" + package_).c_str(), &st) == 0) return i;
    }
    return -1;
  }

  // The package complete with nothing lost. `aborted_tasks`: the tasks a
  // fault ended honestly as aborted (a killed node's).
  void expectNothingLost(int aborted_tasks = 0) {
    auto& d = db();
    ASSERT_TRUE(WaitFor(
        [&] {
          return scalar(d, "SELECT `state` FROM `file_job` WHERE `operation` = 1 AND `file_id` = ?", shape_.id) ==
                 transfer::models::kFileJobFinished;
        },
        60))
        << "the upload's file job did not finish\n"
        << Logs();
    const std::string out = work().File("got.bin");
    auto down = zclient::Download(SessionOf(kRecipientA), shape_, out);
    ASSERT_TRUE(down.ok()) << down.status().ToString() << "\n" << Logs();
    EXPECT_TRUE(nodetest::ReadAll(out) == nodetest::ReadAll(src_)) << "the recipient got other bytes";
    EXPECT_TRUE(WaitFor(
        [&] {
          return scalar(d, "SELECT `state` FROM `package_job` WHERE `operation` = 2 AND `user_id` = ?",
                        std::string(kRecipientA)) == transfer::models::kPackageJobFinished;
        },
        30))
        << Logs();
    EXPECT_TRUE(WaitFor(
        [&] {
          return scalar(d, "SELECT `state` FROM `package_job` WHERE `operation` = 1 AND `package_id` = ?", package_) ==
                 transfer::models::kPackageJobFinishedAll;
        },
        30))
        << Logs();
    EXPECT_TRUE(WaitFor(
        [&] { return scalar(d, "SELECT COUNT(*) FROM `task` WHERE `state` < ?", transfer::models::kTaskEnded) == 0; },
        30))
        << "tasks left running\n"
        << Logs();
    EXPECT_EQ(scalar(d, "SELECT COUNT(*) FROM `task` WHERE `state` = ?", transfer::models::kTaskAborted), aborted_tasks)
        << "tasks ended as silent or aborted\n"
        << Logs();
    EXPECT_TRUE(WaitFor(
        [&] {
          auto n = transferRedis().HLen("zerin:tasks");
          return n.ok() && *n == 0;
        },
        30))
        << "run-time task records left in zerin:tasks";
  }

  // No task's list of stored reports is left: each was applied.
  void expectEveryReportApplied() {
    EXPECT_TRUE(WaitFor(
        [&] {
          auto keys = transferRedis().Keys("zerin:task:*:states");
          return keys.ok() && keys->empty();
        },
        30))
        << "task states left unapplied";
  }

  std::string package_;
  zclient::FileShape shape_;
  std::string src_;
  std::atomic<uint64_t> done_{0};
  std::future<platform::Result<zclient::Figures>> upload_;
};

// Catches: node reports lost or refused when the instance that took the
// upload request dies (the other instance, sharing database and Redis,
// must take them), a lock or record the dead instance held that blocks
// the other, a package that never completes.
TEST_F(FaultTest, TransferInstanceKilledMidUploadTheOtherCarriesOn) {
  int before = 0;
  faultMidUpload([&] {
    KillTransfer(0);
    before = forwarder().Answered()[1];
  });
  EXPECT_GT(forwarder().Answered()[1], before) << "the surviving instance took no request";
}

// A task-level running state of an upload task, as a node reports one.
nlohmann::json taskRunningState(const std::string& codename, const std::string& task, const std::string& file_id) {
  return {{"manage_center_codename", codename},
          {"task_id", task},
          {"file_id", file_id},
          {"state", 1},
          {"segment_id", ""},
          {"traffic", 0},
          {"bitrate", 0},
          {"bytes", 0},
          {"accu_bytes", 0},
          {"total_bytes", 0},
          {"total_traffic", 0},
          {"timestamp", 0},
          {"storage_name", ""},
          {"operation", 1}};
}

// Task-level running states of `task` posted to transfer instance 0 as the
// zone posts them, by `threads` callers without pause until the instance's
// listener closes; what it answered is counted.
struct ReportLoad {
  std::atomic<bool> quit{false};
  std::atomic<int> accepted{0};
  platform::Mutex mu;
  std::vector<std::string> bad GUARDED_BY(mu);  // answers other than 200
  std::vector<std::thread> threads;

  ~ReportLoad() { Join(); }
  // `bearer`: a zone token for the instance's code name `codename`.
  void Start(const std::string& url, const std::string& bearer, const std::string& codename, const std::string& task,
             const std::string& file_id, int callers) {
    const nlohmann::json st = taskRunningState(codename, task, file_id);
    const std::string body = nlohmann::json(std::vector<nlohmann::json>(5, st)).dump();
    for (int t = 0; t < callers; ++t) {
      threads.emplace_back([this, url, body, bearer] {
        while (!quit.load()) {
          platform::http::ClientRequest req;
          req.method = "POST";
          req.url = url + "/zerin/api/v1/tasks/state";
          req.body = body;
          req.headers = {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}};
          req.timeout = std::chrono::seconds(30);
          auto r = platform::http::Call(req);
          if (!r.ok()) return;  // the listener is closed: not taken
          if (r->status == 200) {
            ++accepted;
          } else {
            platform::MutexLock lk(mu);
            bad.push_back(std::to_string(r->status) + " " + r->body);
          }
        }
      });
    }
  }
  void Join() {
    quit = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

// Catches: an instance that ends at once on SIGTERM (the task reports it
// answered 200 and had not applied yet, or the log rows its writers held,
// lost: the zone does not send them again), a stop that answers requests
// already taken with 5xx, and one that does not end, or ends with another
// status, within its bound. Callers post task reports to the instance
// without pause while the upload runs through both; the other instance
// carries the upload on.
TEST_F(FaultTest, TransferInstanceSigtermMidUploadNothingLost) {
  constexpr auto kStopBound = std::chrono::seconds(20);
  SetTransferApiExtra("stop_timeout = " + std::to_string(kStopBound.count()) + "\n");
  ReportLoad load;
  int status = -2;
  std::chrono::steady_clock::duration took{};
  faultMidUpload([&] {
    auto rows =
        db().Query("SELECT `id` FROM `task` WHERE `file_id` = ? AND `operation` = 1 AND `state` = 1", shape_.id);
    ASSERT_TRUE(rows.ok() && !rows->empty()) << Logs();
    platform::jwt::Claims c;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    c.Set("iss", kZoneId).Set("aud", kCodename).Set("iat", now).Set("exp", now + 3600);
    auto token = platform::jwt::SignHs256(c, std::string(transfer::kDefaultZoneTokenKeyPrefix) + kZoneKey);
    ASSERT_TRUE(token.ok());
    load.Start(InstanceUrl(0), *token, kCodename, (*rows)[0].String("id").value_or(""), shape_.id, 4);
    ASSERT_TRUE(WaitFor([&] { return load.accepted.load() >= 40; }, 30)) << Logs();
    const auto signalled = std::chrono::steady_clock::now();
    status = SigtermTransfer(0, kStopBound + std::chrono::seconds(10));
    took = std::chrono::steady_clock::now() - signalled;
    load.Join();
  });
  load.Join();
  EXPECT_EQ(status, 0) << Logs();
  EXPECT_LT(took, kStopBound) << Logs();
  {
    platform::MutexLock lk(load.mu);
    EXPECT_TRUE(load.bad.empty()) << load.bad.size() << " answers other than 200, first: " << load.bad.front();
  }
  // Every report the instance took was applied, by it or by the other one.
  expectEveryReportApplied();
  const std::string logs = Logs();
  EXPECT_NE(logs.find("stopping on SIGTERM"), std::string::npos) << logs;
}

// Catches: a service that does not reconnect after Redis went away, node
// reports dropped while Redis was down, run-time records or the zone's
// task map lost across a restart that keeps Redis's data.
TEST_F(FaultTest, RedisRestartedMidUploadNothingLost) {
  faultMidUpload([&] {
    StopRedis();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    StartRedis();
  });
  EXPECT_TRUE(AllRunning()) << Logs();
}

// Catches the zone's task-to-node map lost with its Redis data: every later
// state of the running task was dropped as "not mapped to a node", so the
// transfer service saw its segments stopped and asked for them again. The
// zone's redis-server is killed and started again empty; the zone restores
// the map from its database and the upload completes.
TEST_F(FaultTest, ZoneRedisDataLostMidUploadNothingLost) {
  faultMidUpload([&] { RestartZoneRedisWithoutData(); });
  EXPECT_TRUE(AllRunning()) << Logs();
}

// The bytes the checkpoint of transfer `name` below `dir` says are held
// (its directory is found by name); -1 when there is none.
int64_t checkpointHeld(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.path().filename() != "." + name + ".cbm") continue;
    StdStorageInfo info{};
    std::snprintf(info.path, sizeof info.path, "%s", e.path().parent_path().c_str());
    IOUtilOps* ops = std_storage_new(&info);
    if (!ops) return -1;
    kesto::BitmapList* l = kesto::LoadCBMFile(ops, name.c_str(), 0, 0);
    std_storage_free(ops);
    if (!l) return -1;
    const int64_t held = std::min<int64_t>(kesto::BitmapListGetCount(l) * l->blockSize, l->fileSize);
    kesto::DestroyBitmapList(l);
    return held;
  }
  return -1;
}

// Catches: segments stored before the node died lost or sent again, the
// interrupted segment sent again from its start (the node's receiver keeps
// no checkpoint while it receives, or loses it in the restart), a
// checkpoint that claims bytes the file does not hold (the result would
// differ), a second upload request refused for the dead node's task, a
// restarted node that does not serve the file again, the dead node's task
// never ended.
TEST_F(FaultTest, NodeKilledMidSegmentResumesInsideTheSegment) {
  constexpr uint64_t kSeg = 16 * kMiB;
  // 2 MB/s: about eight seconds a segment, so the node's receiver saves a
  // checkpoint of the second one (every 5 s) well before its end.
  prepare(3 * kSeg, kSeg, 16'000'000);
  ASSERT_FALSE(HasFatalFailure());
  startUpload();
  ASSERT_TRUE(waitDone(kSeg, 60)) << Logs();
  const int node = nodeHolding();
  ASSERT_GE(node, 0) << Logs();
  const std::string second = shape_.id + "-2";
  ASSERT_TRUE(WaitFor([&] { return checkpointHeld(NodeStorage(node), second) > 0; }, 30))
      << "no checkpoint of the second segment while it moved\n"
      << Logs();
  const uint64_t finished = done_.load();
  ASSERT_EQ(finished, kSeg) << "the kill did not land in the second segment";
  KillNode(node);
  const int64_t held = checkpointHeld(NodeStorage(node), second);
  ASSERT_GT(held, static_cast<int64_t>(kSeg / 8)) << "the checkpoint holds too little to show a resume";
  ASSERT_LT(held, static_cast<int64_t>(kSeg));
  auto first = joinUpload();
  EXPECT_FALSE(first.ok()) << "an upload to a dead node reported success";

  RestartNode(node);
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  auto again = uploadAgain(60);
  ASSERT_TRUE(again.ok()) << again.status().ToString() << "\n" << Logs();
  // The dead node's task stays running until the transfer service's
  // silence watch ends it (600 s after its last report); bring its deadline
  // forward rather than wait.
  auto& d = db();
  auto dead = d.Query("SELECT `id` FROM `task` WHERE `operation` = 1 AND `state` = ? ORDER BY `id` LIMIT 1",
                      transfer::models::kTaskRunning);
  ASSERT_TRUE(dead.ok() && !dead->empty()) << Logs();
  const std::string dead_id = (*dead)[0].String(size_t{0}).value_or("");
  ASSERT_TRUE(transferRedis().Command({"ZADD", "zerin:task_expires", "1", dead_id}).ok());
  expectNothingLost(1);
  EXPECT_EQ(scalar(d, "SELECT `state` FROM `task` WHERE `id` = ?", dead_id), transfer::models::kTaskAborted);
  // The second task stored only what the node did not hold: no segment
  // finished before the kill, and of the interrupted one only what its
  // checkpoint did not claim.
  const int64_t moved = scalar(d, "SELECT `total_bytes` FROM `task` WHERE `operation` = 1 AND `id` <> ?", dead_id);
  const uint64_t pending = 3 * kSeg - finished;
  RecordProperty("checkpoint_held_bytes", std::to_string(held));
  RecordProperty("second_upload_bytes", std::to_string(moved));
  EXPECT_GT(moved, 0) << Logs();
  EXPECT_LE(moved, static_cast<int64_t>(pending) - held)
      << "the interrupted segment went again from before its checkpoint";
}

// Catches: node reports given up during a zone outage (the segments' and
// the task's ends never reach the transfer service), tasks ended as
// silent, a zone that does not take its nodes back after a restart.
TEST_F(FaultTest, ZoneOutageOf20sMidUploadReportsDeliveredAfterwards) {
  faultMidUpload([&] {
    KillZone();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    RestartZone();
  });
}

// Catches a transfer service that takes task states without bound (its
// Redis lists grew by the hundred thousand under load), a zone that drops
// the groups the transfer service refuses for its backlog (the segments'
// and the task's ends lost: the package never completes), and refused
// groups sent again behind later ones. A flood of task-level running states
// in the name of the node that runs the upload goes through the zone
// beside the real upload, against a bound of 4 waiting states per instance,
// while the task's lock is held elsewhere for 3 s.
TEST_F(FaultTest, FloodPastTheBacklogBoundRefusedThenEveryReportApplied) {
  SetTransferApiExtra("max_pending_reports = 4\n");
  std::atomic<int> accepted{0}, refused{0};
  faultMidUpload([&] {
    const int node = nodeHolding();
    ASSERT_GE(node, 0) << Logs();
    auto rows =
        db().Query("SELECT `id` FROM `task` WHERE `file_id` = ? AND `operation` = 1 AND `state` = 1", shape_.id);
    ASSERT_TRUE(rows.ok() && !rows->empty()) << Logs();
    const std::string task = (*rows)[0].String("id").value_or("");
    const nlohmann::json st = taskRunningState(kCodename, task, shape_.id);
    const std::string body = nlohmann::json(std::vector<nlohmann::json>(20, st)).dump();
    const std::string token = NodeToken(node);
    ASSERT_FALSE(token.empty()) << Logs();
    const platform::http::Headers auth{{"Authorization", "Bearer " + token}};
    // Another holder of the task's lock for 3 s keeps its states waiting,
    // so each instance's backlog stays past the bound meanwhile.
    ASSERT_TRUE(transferRedis().Command({"SET", "zerin:task:" + task + ":lock", "someone", "PX", "3000"}).ok());
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
      flood.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          platform::http::ClientRequest req;
          req.method = "POST";
          req.url = ZoneUrl() + "/zone/api/v1/nodes/tasks/state";
          req.body = body;
          req.headers = auth;
          auto r = platform::http::Call(req);
          (r.ok() && r->status == 200 ? accepted : refused)++;
        }
      });
    }
    for (auto& t : flood) t.join();
  });
  EXPECT_EQ(accepted.load(), 40) << "the zone took every batch: its queue is not the bound here\n" << Logs();
  const std::string logs = Logs();
  EXPECT_NE(logs.find("task states refused"), std::string::npos) << "no 503 from the transfer service\n" << logs;
  EXPECT_NE(logs.find("refused (1 times), sent again"), std::string::npos) << logs;
  // Every state stored was applied: no list is left.
  expectEveryReportApplied();
}

}  // namespace
}  // namespace e2e
