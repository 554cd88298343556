// The deletion test fixture: wiring, scripted zones and row helpers.
#include "transfer/service/core/tests/deletion_fixture.h"

#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"

namespace transfer::core::core_testing {

void DeletionRecorder::OnPackageDeleteWithContext(const PackageDeletionContext& ctx) {
  std::lock_guard lock(mu_);
  contexts_.push_back(ctx);
}

std::vector<PackageDeletionContext> DeletionRecorder::All() const {
  std::lock_guard lock(mu_);
  // The copy is made before the lock is released, so a test can read it while further contexts
  // arrive.
  return contexts_;
}

Deletion::Deletion(const CoreDeps& deps, Engines& e, DeletionOptions options)
    : engines(e),
      expiry(deps, &expires_hub, options.expiry),
      real(deps, options.real),
      deleter(deps, &e.package_jobs, options.deletes) {
  // The service's order at the package-job hub: expiry second, the delayed
  // deletion fifth; the recorder stands in for the others.
  e.package_jobs.AddWatcher(&expiry);
  e.package_jobs.AddWatcher(&real);
  e.package_jobs.AddWatcher(&recorder);
  e.package_jobs.SetPackageDeleter(&deleter);
  // The two refer to each other: expiry was built with the hub's address, and the hub now gets
  // expiry as its implementation.
  expires_hub.SetImpl(&expiry);
  expires_hub.AddWatcher(&e.package_jobs);
}

// Expiry and the delayed deletion stop first, then the deleter drains while its watchers still
// exist. The engines are only referenced and may live on, so their pointer to deleter is cleared
// last.
Deletion::~Deletion() {
  expires_hub.Stop();
  real.Stop();
  deleter.WaitIdle();
  engines.package_jobs.SetPackageDeleter(nullptr);
}

DeletionOptions DeletionTest::Options() {
  DeletionOptions o;
  o.real.interval = std::chrono::milliseconds(0);
  o.real.use_manage_rpc = true;
  o.real.retry_delay = std::chrono::seconds(60);
  o.real.reload_page_pause = std::chrono::milliseconds(0);
  o.expiry.interval = std::chrono::milliseconds(0);
  o.expiry.reload_page_pause = std::chrono::milliseconds(0);
  return o;
}

void DeletionTest::SetUp() {
  CoreTest::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so without this check the
  // set-up would go on over a broken base.
  if (HasFatalFailure()) return;
  for (const std::string& zone : {kZone, kZoneB}) {
    // Each zone names the fake server as its host, so both zones' requests land on the shared
    // /zone/api/v1 answers below.
    fake().Answer("GET", "/manager_private/api/v1/zones/" + zone,
                  {200, {}, R"({"id":")" + zone + R"(","host":")" + fake().BaseUrl() + R"(","secret_key":"s"})"});
  }
  fake().Answer("GET", "/manager_private/api/v1/projects/" + kProject,
                {200, {}, R"({"id":")" + kProject + R"(","name":"Project One"})"});
  fake().Answer("DELETE", "/zone/api/v1/files", {200, {}, "{}"});
  fake().Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "{}"});
  del_ = std::make_unique<Deletion>(Deps(), core(), Options());
}

void DeletionTest::TearDown() {
  // Must precede the base TearDown: the destructor still calls into the engines that core()
  // returned.
  del_.reset();
  CoreTest::TearDown();
}

DeletionTest::Instance DeletionTest::NewDeletionInstance(DeletionOptions options) {
  Instance i;
  i.engines = NewInstance();
  // Deletion keeps a reference to the engines; they sit on the heap, so it stays valid when
  // Instance is moved. Being declared later, deletion is also destroyed first.
  i.deletion = std::make_unique<Deletion>(Deps(), *i.engines, std::move(options));
  return i;
}

std::string DeletionTest::StorageUrl(const std::string& zone, const std::string& name) {
  return "fs://" + zone + "/" + kNode + "/st/" + name;
}

std::string DeletionTest::MakeStoredPackage(models::Package proto, const std::vector<uint64_t>& sizes,
                                            const std::vector<std::string>& receivers, const std::string& zone) {
  if (proto.project_id.empty()) proto.project_id = kProject;
  if (proto.title.empty()) proto.title = "package";
  proto.num_files = static_cast<int>(sizes.size());
  std::vector<models::File> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    models::File f;
    f.name = "f" + std::to_string(i);
    f.path = "dir/" + f.name;
    f.size = f.origin_size = sizes[i];
    // With an empty zone the storage stays unset, giving a file without a stored location.
    if (!zone.empty()) f.storage = StorageUrl(zone, f.name);
    files.push_back(f);
  }
  auto s = core().creation.CreatePackage(kUploader, proto, files, receivers, Unpacker());
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
  EXPECT_TRUE(s.ok()) << s.ToString();
  return proto.id;
}

// Posts one batch: task running, each segment finished in full, task finished. A file of 3
// segments gives 1 + 3 + 1 = 5 reports.
void DeletionTest::Transfer(const std::string& user, const models::File& f, int op) {
  std::string t = StartTransfer(user, f, op);
  std::vector<msg::TaskState> reports{TaskReport(t, 1, 1700000000)};
  std::vector<std::string> ids;
  for (int i = 0; i < f.num_segs; ++i) {
    reports.push_back(SegReport(t, f, i, 2, f.SegmentSize(i)));
    ids.push_back(Unpacker().GenerateSegmentId(f.id, i));
  }
  reports.push_back(TaskReport(t, 2, 1700000010, f.size, f.size + 10));
  Post(t, reports);
  // Node reports alone leave a download in state 3. Every segment id must be confirmed, since a
  // partial list reopens the segments it omits.
  if (op == kOperationDownload) CORE_EXPECT_OK(core().file_jobs.FileJobUpdateProgress(user, f.id, op, ids));
}

std::string DeletionTest::InsertTask(const models::File& file, models::Task t) {
  // The counter belongs to the fixture object, so ids are distinct within a test and start again
  // at 1 in the next.
  t.id = Id('b', ++tasks_);
  t.user_id = kUploader;
  t.file_id = file.id;
  t.package_id = file.package_id;
  t.project_id = file.project_id;
  if (t.zone_id.empty()) t.zone_id = kZone;
  t.operation = kOperationUpload;
  // Written straight to the table, so no file job is started and no watcher hears of it.
  auto s = models::TaskTable().Insert(db(), t);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return t.id;
}

platform::Status DeletionTest::Delete(const std::string& package_id, const std::string& by) {
  auto s = del().deleter.PackageDelete(package_id, by);
  del().deleter.WaitIdle();
  // This is PackageDelete's own result; a failure in the work waited for doesn't show here.
  return s;
}

int64_t DeletionTest::CountRows(const std::string& table, const std::string& package_id) {
  // A placeholder can't stand for a table name, so that is spliced in while the id is bound.
  auto rows = db().Query("SELECT COUNT(*) AS n FROM `" + table + "` WHERE `package_id` = ?", package_id);
  EXPECT_TRUE(rows.ok()) << rows.status().ToString();
  // COUNT(*) yields a row even when nothing matches, so 0 means no rows and -1 a failed query,
  // which can't pass for an emptied table.
  if (!rows.ok() || rows->empty()) return -1;
  return (*rows)[0].Int64("n").value_or(-1);
}

void DeletionTest::Sql(const std::string& sql) {
  auto r = db().Exec(sql);
  // Ends only this helper; the calling test runs on unless it checks HasFatalFailure().
  ASSERT_TRUE(r.ok()) << sql << ": " << r.status().ToString();
}

}  // namespace transfer::core::core_testing
