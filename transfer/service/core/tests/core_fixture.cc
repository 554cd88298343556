// The transfer-core test fixture: databases, the fake outside services,
// wired engines and row helpers.
#include "transfer/service/core/tests/core_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "transfer/models/schema.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"

namespace transfer::core::core_testing {

// The capture is held by shared_ptr because the logger goes on calling it after the test that
// started it has dropped its own pointer.
std::shared_ptr<LogCapture> LogCapture::Start(int max_level, std::vector<std::string> markers) {
  auto c = std::make_shared<LogCapture>(max_level, std::move(markers));
  osvik::log::Std().AddMuxer(c);
  return c;
}

platform::Status LogCapture::Output(int level, const osvik::log::Where&, std::string_view text) {
  // A larger number is a less severe level, so these lines are dropped. max_level_ and markers_
  // are const and need no lock; only lines_ does.
  if (level > max_level_) return {};
  for (const auto& m : markers_) {
    if (text.find(m) != std::string_view::npos) {
      platform::MutexLock lock(mu_);
      lines_.emplace_back(text);
      // Stops at the first match, so a line that holds two of the markers is kept once. With no
      // markers at all nothing is captured.
      break;
    }
  }
  return {};
}

std::vector<std::string> LogCapture::Lines() const {
  platform::MutexLock lock(mu_);
  return lines_;
}

std::string LogCapture::Text() const {
  std::string out;
  for (const auto& l : Lines()) out += l;
  return out;
}

void EventLog::Add(std::string e) {
  platform::MutexLock lock(mu_);
  events_.push_back(std::move(e));
}

std::vector<std::string> EventLog::All() const {
  platform::MutexLock lock(mu_);
  return events_;
}

std::vector<std::string> EventLog::With(const std::string& prefix) const {
  platform::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // rfind with position 0 tests only the start of the text. The prefix is plain text, not a
    // word: "pkg.finish" also selects "pkg.finish_all" events, while "pkg.finish " with its space
    // does not. An empty prefix selects everything.
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

void EventLog::Clear() {
  platform::MutexLock lock(mu_);
  events_.clear();
}

void TaskRecorder::OnTaskCreate(const Task& t) { log_->Add("task.create " + t.row.id); }
void TaskRecorder::OnTaskEnd(const Task& t) { log_->Add("task.end " + t.row.id + " " + std::to_string(t.row.state)); }
void TaskRecorder::OnTaskRunning(const Task& t, const msg::TaskState& r) {
  log_->Add("task.running " + t.row.id + " " + r.segment_id + " " + std::to_string(r.state));
}
void TaskRecorder::OnTaskStart(const Task& t) { log_->Add("task.start " + t.row.id); }

// The text carries neither file id nor package id, so jobs of one user and operation on two files
// can only be told apart by their state and segment text.
void FileJobRecorder::add(const char* what, const FileJob& j) {
  log_->Add(std::string("file.") + what + " " + j.row.user_id + " " + std::to_string(j.row.operation) + " " +
            std::to_string(j.row.state) + " " + j.row.SegsStateToString());
}
void FileJobRecorder::OnFileDeleted(const FileJob& j, const models::File&) { add("deleted", j); }
void FileJobRecorder::OnFileJobFinish(const FileJob& j) { add("finish", j); }
void FileJobRecorder::OnFileJobReset(const FileJob& j) { add("reset", j); }
void FileJobRecorder::OnFileJobRunning(const FileJob& j) { add("running", j); }
void FileJobRecorder::OnFileJobStart(const FileJob& j) { add("start", j); }

void PackageJobRecorder::add(const char* what, const PackageJob& j) {
  log_->Add(std::string("pkg.") + what + " " + j.row.user_id + " " + std::to_string(j.row.operation) + " " +
            std::to_string(j.row.state));
}
void PackageJobRecorder::OnPackageJobAddFiles(const std::string&, const std::vector<std::string>& receivers, int,
                                              const std::vector<models::File>& files) {
  std::string r;
  // The comma goes before each receiver but the first: 2 files for u1 and u2 log "pkg.add_files 2
  // u1,u2". Without receivers the text ends in the space after the count.
  for (const auto& u : receivers) r += (r.empty() ? "" : ",") + u;
  log_->Add("pkg.add_files " + std::to_string(files.size()) + " " + r);
}
void PackageJobRecorder::OnPackageJobCreate(const std::string& user_id, const std::string&, int operation) {
  log_->Add("pkg.create " + user_id + " " + std::to_string(operation));
}
void PackageJobRecorder::OnPackageReceiversRemoved(const std::string&, const std::vector<std::string>& user_ids,
                                                   const std::string& by) {
  std::string u;
  for (const auto& id : user_ids) u += (u.empty() ? "" : ",") + id;
  log_->Add("pkg.removed " + u + " " + by);
}

// Members are built in declaration order, so each engine whose address is passed on here already
// exists. The log and the recorders are declared before the engines and therefore outlive them.
Engines::Engines(const CoreDeps& deps, TaskExpiresOptions expires_options)
    : tasks(deps),
      file_jobs(deps),
      package_jobs(deps, &file_jobs),
      creation(deps, &package_jobs, &tasks),
      expires(deps, &tasks, std::move(expires_options)) {
  // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot be
  // used in a constructor.
  EXPECT_TRUE(tasks.CreateTaskCache(1000).ok());
  EXPECT_TRUE(file_jobs.CreateFileJobCache(1000).ok());
  EXPECT_TRUE(package_jobs.CreatePackageJobCache(1000).ok());
  // Watchers are called in registration order, so the file jobs and then the silence watch have
  // handled a task event before task_rec logs it. Changing the order changes the sequence the
  // tests see in the log.
  tasks.AddWatcher(&file_jobs);
  tasks.AddWatcher(&expires);
  tasks.AddWatcher(&task_rec);
  file_jobs.AddWatcher(&package_jobs);
  file_jobs.AddWatcher(&file_rec);
  package_jobs.AddWatcher(&pkg_rec);
}

Engines::~Engines() {
  // Stopped before the task hub, which it holds a pointer to.
  expires.Stop();
  // Members are destroyed in reverse order, so without this explicit stop the file and package
  // jobs would be gone while a replay could still call them.
  tasks.Stop();  // background replays use the engines declared after it
  file_jobs.Stop();
}

void CoreTest::SetUp() {
  // Without TZ, every mktime() of the database layer rewrites glibc's saved
  // zone name under a lock ThreadSanitizer cannot see; naming the default
  // zone file keeps the same local time and stops those writes.
  ::setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  MysqlDbTest::SetUp();
  // A fatal failure in the base SetUp returns only from that function, so it has to be checked
  // here before db() is used.
  if (HasFatalFailure()) return;
  CORE_ASSERT_OK(models::SyncTables(db()));
  auto claim = testing_util::RedisDbClaim::Acquire();
  CORE_ASSERT_OK(claim);
  // Keeping the claim in a member reserves the Redis database index until TearDown resets it.
  claim_.emplace(std::move(*claim));
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(claim_->index()));
  CORE_ASSERT_OK(pool);
  redis_.emplace(std::move(*pool));
  // Clears keys that an earlier user of this index may have left behind.
  CORE_ASSERT_OK(redis_->FlushDB());
  // A second pool on the same Redis database: this one goes to the engines through Deps(), redis_
  // serves the test's own access.
  redis_pool_ = osvik::cache::RedisPool::FromOptions(testing_util::TestRedisOptions(claim_->index()));
  // The fake server starts before its base URL is read for manage_, and the engines come last
  // because Deps() hands them the database, the pool and manage_.
  CORE_ASSERT_OK(fake_.Start());
  manage_ = std::make_unique<rpc::Manage>(fake_.BaseUrl());
  core_ = std::make_unique<Engines>(Deps());
}

void CoreTest::TearDown() {
  // The engines go first, as their background work uses the database, Redis and the fake server.
  core_.reset();
  fake_.Stop();
  // gtest runs TearDown even when SetUp failed fatally, so redis_ may be empty. The flush must
  // come before the claim is released, or it could wipe a database that another test has claimed
  // by then.
  if (redis_) (void)redis_->FlushDB();
  redis_.reset();
  claim_.reset();
  MysqlDbTest::TearDown();
}

CoreDeps CoreTest::Deps() {
  CoreDeps d;
  d.db = &db();
  d.redis = redis_pool_;
  d.lock_options.expiry = std::chrono::milliseconds(2000);
  // 150 tries 20 ms apart wait about 3000 ms, longer than the 2000 ms expiry, so a waiter outlasts
  // a lock whose holder never released it.
  d.lock_options.tries = 150;
  d.lock_options.retry_delay = std::chrono::milliseconds(20);
  d.manage = manage_.get();
  d.zone_options.manage_center_codename = "mc-test";
  if (stepped_) d.clock = clock_.Get();
  return d;
}

// The instance points at this fixture's database and manage_, so a test must destroy it before
// TearDown.
std::unique_ptr<Engines> CoreTest::NewInstance(TaskExpiresOptions expires) {
  return std::make_unique<Engines>(Deps(), std::move(expires));
}

const models::Unpacker& CoreTest::Unpacker() {
  static const models::Unpacker u(100, 25, 0);
  return u;
}

std::string CoreTest::Id(char kind, int n) {
  char buf[32];
  // One kind character and the number in decimal, zero-padded to 23 digits, make 24 characters:
  // Id('a', 12) is "a", 21 zeros and "12". The result is a hex id only if kind is a hex digit and
  // n is not negative.
  std::snprintf(buf, sizeof buf, "%c%023d", kind, n);
  return buf;
}

std::string CoreTest::MakePackage(const std::vector<uint64_t>& sizes, const std::vector<std::string>& receivers,
                                  int declared) {
  models::Package p;
  p.project_id = kProject;
  p.title = "package";
  // Only a negative value means "use the number of sizes". Declaring 3 with two sizes gives a
  // package whose num_files is 3 but which holds two files.
  p.num_files = declared < 0 ? static_cast<int>(sizes.size()) : declared;
  std::vector<models::File> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    models::File f;
    f.name = "f" + std::to_string(i);
    f.path = f.name;
    f.size = f.origin_size = sizes[i];
    files.push_back(f);
  }
  auto s = core().creation.CreatePackage(kUploader, p, files, receivers, Unpacker());
  EXPECT_TRUE(s.ok()) << s.ToString();
  // Nothing here sets the id; CreatePackage fills it in. After a failed creation the test goes on
  // with whatever p.id holds.
  return p.id;
}

std::vector<models::File> CoreTest::Files(const std::string& package_id) {
  auto files = models::GetPackageFiles(db(), package_id);
  EXPECT_TRUE(files.ok()) << files.status().ToString();
  return files.ok() ? *files : std::vector<models::File>{};
}

std::string CoreTest::NewTask(const std::string& user_id, const models::File& file, int operation) {
  return NewTask(core(), user_id, file, operation);
}

std::string CoreTest::NewTask(Engines& e, const std::string& user_id, const models::File& file, int operation) {
  models::Task t;
  t.user_id = user_id;
  t.file_id = file.id;
  t.package_id = file.package_id;
  t.project_id = file.project_id;
  t.zone_id = kZone;
  t.operation = operation;
  auto s = e.tasks.CreateTask(t);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return t.id;
}

std::string CoreTest::StartTransfer(const std::string& user_id, const models::File& file, int operation) {
  return StartTransfer(core(), user_id, file, operation);
}

std::string CoreTest::StartTransfer(Engines& e, const std::string& user_id, const models::File& file, int operation) {
  // The job is made only when the lookup finds none, so a second transfer of the same user, file
  // and operation adds a task to the existing job.
  if (!models::GetFileJob(db(), user_id, file.id, operation).ok()) {
    models::FileJob j;
    j.user_id = user_id;
    j.file_id = file.id;
    j.package_id = file.package_id;
    j.operation = operation;
    auto s = e.file_jobs.CreateFileJob(j);
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
  return NewTask(e, user_id, file, operation);
}

msg::TaskState CoreTest::TaskReport(const std::string& task_id, int state, int64_t ts, uint64_t total_bytes,
                                    uint64_t total_traffic) {
  msg::TaskState r;
  r.task_id = task_id;
  r.state = state;
  r.timestamp = ts;
  r.total_bytes = total_bytes;
  r.total_traffic = total_traffic;
  return r;
}

msg::TaskState CoreTest::SegReport(const std::string& task_id, const models::File& file, int index, int state,
                                   uint64_t accu_bytes, uint64_t bitrate, uint64_t total_bytes,
                                   uint64_t total_traffic) {
  msg::TaskState r = TaskReport(task_id, state, 0, total_bytes, total_traffic);
  r.file_id = file.id;
  // Uses the same Unpacker that MakePackage passes to CreatePackage, so the id names a segment of
  // a file made there.
  r.segment_id = Unpacker().GenerateSegmentId(file.id, index);
  r.accu_bytes = accu_bytes;
  r.bitrate = bitrate;
  return r;
}

// All reports are stored before the one replay, so it finds them together. The replay is the
// direct call, not ProcessTaskStatesAsync, so its status is checked here.
void CoreTest::Post(Engines& e, const std::string& task_id, const std::vector<msg::TaskState>& reports) {
  for (const auto& r : reports) CORE_EXPECT_OK(e.tasks.SaveTaskState(r));
  CORE_EXPECT_OK(e.tasks.ProcessTaskStates(task_id));
}

void CoreTest::Post(const std::string& task_id, const std::vector<msg::TaskState>& reports) {
  Post(core(), task_id, reports);
}

// The row helpers read from the database through models, not through the engines' caches. A failed
// read marks the test failed and returns a default row, so the test carries on.
models::Task CoreTest::TaskRow(const std::string& id) {
  auto r = models::GetTask(db(), id);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : models::Task{};
}

models::FileJob CoreTest::FileJobRow(const std::string& user_id, const std::string& file_id, int operation) {
  auto r = models::GetFileJob(db(), user_id, file_id, operation);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : models::FileJob{};
}

models::PackageJob CoreTest::PackageJobRow(const std::string& user_id, const std::string& package_id, int operation) {
  auto r = models::GetPackageJobUnscoped(db(), user_id, package_id, operation);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : models::PackageJob{};
}

models::Package CoreTest::PackageRow(const std::string& id) {
  auto r = models::GetPackageUnscoped(db(), id);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : models::Package{};
}

}  // namespace transfer::core::core_testing
