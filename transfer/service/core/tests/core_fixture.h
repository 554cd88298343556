// The fixture of the transfer-core tests: a fresh MariaDB database with the
// transfer schema, a claimed Redis database, a scripted stand-in for the
// management service and the zones, and the engines of one service
// instance wired in start-up order with recording watchers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "osvik/utils/log/log.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/redis/redis.h"
#include "testing/db_fixture.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "transfer/models/unpack.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/package_creation.h"
#include "transfer/service/core/package_job_manage.h"
#include "transfer/service/core/task_expires.h"
#include "transfer/service/core/task_manage.h"
#include "transfer/service/core/tests/step_clock.h"

namespace transfer::core::core_testing {

#define CORE_ASSERT_OK(expr)                                                        \
  do {                                                                              \
    auto&& core_r_ = (expr);                                                        \
    ASSERT_TRUE(core_r_.ok()) << ::transfer::core::core_testing::Describe(core_r_); \
  } while (0)
#define CORE_EXPECT_OK(expr)                                                        \
  do {                                                                              \
    auto&& core_r_ = (expr);                                                        \
    EXPECT_TRUE(core_r_.ok()) << ::transfer::core::core_testing::Describe(core_r_); \
  } while (0)

inline std::string Describe(const platform::Status& s) { return s.ToString(); }
template <class T>
std::string Describe(const platform::Result<T>& r) {
  return r.status().ToString();
}
inline std::string Describe(const Outcome<>& o) { return o.ok() ? "ok" : o.fault().ToString(); }

// Notifications as short texts, in arrival order; thread-safe.
class EventLog {
 public:
  void Add(std::string e);
  std::vector<std::string> All() const;
  // The events that start with prefix, in order.
  std::vector<std::string> With(const std::string& prefix) const;
  void Clear();

 private:
  mutable platform::Mutex mu_;
  std::vector<std::string> events_ GUARDED_BY(mu_);
};

// The lines of the process-wide logger at `max_level` or more severe that
// hold one of `markers`, from the moment Start returns. Thread-safe; a
// capture stays registered for the rest of the test program.
class LogCapture : public osvik::log::Muxer {
 public:
  static std::shared_ptr<LogCapture> Start(int max_level, std::vector<std::string> markers);
  LogCapture(int max_level, std::vector<std::string> markers) : max_level_(max_level), markers_(std::move(markers)) {}
  platform::Status Output(int level, const osvik::log::Where&, std::string_view text) override;
  std::vector<std::string> Lines() const;
  // The lines, one after the other (for failure messages).
  std::string Text() const;

 private:
  const int max_level_;
  const std::vector<std::string> markers_;
  mutable platform::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// "task.create|start|end <id>" ("task.end <id> <state>"), "task.running <id> <segment> <state>".
class TaskRecorder : public TaskWatcher {
 public:
  explicit TaskRecorder(EventLog* log) : log_(log) {}
  void OnTaskCreate(const Task& t) override;
  void OnTaskEnd(const Task& t) override;
  void OnTaskRunning(const Task& t, const msg::TaskState& r) override;
  void OnTaskStart(const Task& t) override;

 private:
  EventLog* log_;
};

// "file.start|running|finish|reset <user> <op> <state> <segment text>".
class FileJobRecorder : public FileJobWatcher {
 public:
  explicit FileJobRecorder(EventLog* log) : log_(log) {}
  void OnFileDeleted(const FileJob& j, const models::File&) override;
  void OnFileJobFinish(const FileJob& j) override;
  void OnFileJobReset(const FileJob& j) override;
  void OnFileJobRunning(const FileJob& j) override;
  void OnFileJobStart(const FileJob& j) override;

 private:
  void add(const char* what, const FileJob& j);
  EventLog* log_;
};

// "pkg.<event> <user> <op> <state>" for job events, "pkg.create <user> <op>",
// "pkg.add_files <n> <receivers>", "pkg.removed <users> <by>".
class PackageJobRecorder : public PackageJobWatcher {
 public:
  explicit PackageJobRecorder(EventLog* log) : log_(log) {}
  void OnPackageBecomeDownloadable(const PackageJob& j) override { add("downloadable", j); }
  void OnPackageJobAddFiles(const std::string& package_id, const std::vector<std::string>& receivers, int operation,
                            const std::vector<models::File>& files) override;
  void OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) override;
  void OnPackageJobFinish(const PackageJob& j) override { add("finish", j); }
  void OnPackageJobFinishAll(const PackageJob& j) override { add("finish_all", j); }
  void OnPackageJobRunning(const PackageJob& j) override { add("running", j); }
  void OnPackageJobStart(const PackageJob& j) override { add("start", j); }
  void OnPackageJobUnFinishAll(const PackageJob& j) override { add("unfinish_all", j); }
  void OnPackageReceiversRemoved(const std::string& package_id, const std::vector<std::string>& user_ids,
                                 const std::string& by) override;

 private:
  void add(const char* what, const PackageJob& j);
  EventLog* log_;
};

// The engines of one service instance, wired as the service's start-up
// does (file jobs, then the silence watch, then the recorder at the task
// hub; the package jobs, then the recorder at the file-job hub).
struct Engines {
  explicit Engines(const CoreDeps& deps, TaskExpiresOptions expires = {});
  ~Engines();

  EventLog log;
  TaskRecorder task_rec{&log};
  FileJobRecorder file_rec{&log};
  PackageJobRecorder pkg_rec{&log};
  TaskManage tasks;
  FileJobManage file_jobs;
  PackageJobManage package_jobs;
  PackageCreation creation;
  TaskExpiresManage expires;
};

class CoreTest : public testing_util::MysqlDbTest {
 public:
  static std::string Id(char kind, int n);  // 24 hex digits

 protected:
  void SetUp() override;
  void TearDown() override;

  // Deps on this test's database and Redis database, lock timings short
  // enough for tests (2 s expiry, 20 ms between 150 attempts), on the real
  // clock or, after UseStepClock, on clock().
  CoreDeps Deps();
  // The engines made after this call read clock(), which moves only when
  // the test steps it; called in the fixture's constructor, core() too.
  void UseStepClock() { stepped_ = true; }
  StepClock& clock() { return clock_; }
  // The first instance, made in SetUp.
  Engines& core() { return *core_; }
  // Another service instance over the same database and Redis.
  std::unique_ptr<Engines> NewInstance(TaskExpiresOptions expires = {});
  platform::redis::Pool& redis() { return *redis_; }
  int redis_db() const { return claim_->index(); }
  testing_util::FakeHttpServer& fake() { return fake_; }

  // Segments of 100 bytes, up to 25 per file.
  static const models::Unpacker& Unpacker();
  static inline const std::string kUploader = Id('a', 1);
  static inline const std::string kProject = Id('e', 1);
  static inline const std::string kZone = Id('c', 1);

  // Creates a package of `sizes` files (num_files = declared, or the
  // number of sizes) with these receivers; returns its id.
  std::string MakePackage(const std::vector<uint64_t>& sizes, const std::vector<std::string>& receivers,
                          int declared = -1);
  std::vector<models::File> Files(const std::string& package_id);
  // Makes the file job of (user, file, op) and a task for it; returns the task id.
  std::string StartTransfer(const std::string& user_id, const models::File& file, int operation);
  std::string NewTask(const std::string& user_id, const models::File& file, int operation);
  // The same through the engines of another instance.
  std::string StartTransfer(Engines& e, const std::string& user_id, const models::File& file, int operation);
  std::string NewTask(Engines& e, const std::string& user_id, const models::File& file, int operation);

  static msg::TaskState TaskReport(const std::string& task_id, int state, int64_t ts = 0, uint64_t total_bytes = 0,
                                   uint64_t total_traffic = 0);
  // A report of segment `index` (from 0) of `file`.
  static msg::TaskState SegReport(const std::string& task_id, const models::File& file, int index, int state,
                                  uint64_t accu_bytes, uint64_t bitrate = 0, uint64_t total_bytes = 0,
                                  uint64_t total_traffic = 0);
  // SaveTaskState for each, then one replay.
  void Post(const std::string& task_id, const std::vector<msg::TaskState>& reports);
  void Post(Engines& e, const std::string& task_id, const std::vector<msg::TaskState>& reports);

  models::Task TaskRow(const std::string& id);
  models::FileJob FileJobRow(const std::string& user_id, const std::string& file_id, int operation);
  models::PackageJob PackageJobRow(const std::string& user_id, const std::string& package_id, int operation);
  models::Package PackageRow(const std::string& id);

 private:
  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> redis_;
  std::shared_ptr<osvik::cache::RedisPool> redis_pool_;
  std::unique_ptr<rpc::Manage> manage_;
  testing_util::FakeHttpServer fake_;
  StepClock clock_;
  bool stepped_ = false;
  std::unique_ptr<Engines> core_;
};

// A CoreTest with one package of one 300-byte file (three segments), no
// receivers.
class OneFileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    pkg_ = MakePackage({300}, {});
    file_ = Files(pkg_).at(0);
  }

  std::string pkg_;
  models::File file_;
};

}  // namespace transfer::core::core_testing
