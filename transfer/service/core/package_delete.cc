// PackageDeleteManage: reads under the upload job's lock, the soft delete,
// then the zone requests, the cache clearing and the notifications.
#include "transfer/service/core/package_delete.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "osvik/utils/log/log.h"
#include "transfer/models/file_job.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/models/task.h"
#include "transfer/models/unpack.h"
#include "transfer/models/zone.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/with_lock.h"
#include "transfer/service/core/zone_record.h"
#include "transfer/service/rpc/zone.h"

namespace transfer::core {

namespace {

// Deletes packages by marking the rows first and cleaning up afterwards. PackageDelete looks up
// the upload job, takes its lock and runs deleteLocked, which loads what the later steps need,
// soft-deletes the package with its jobs in one transaction, and then has tasks stopped, files
// deleted, caches cleared and listeners notified. Zone requests and notifications run on
// background_, which the destructor waits for, and request errors are logged, not returned.
// WhileLive takes the same lock, so its callback and the locked part of a deletion take turns.
bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

}  // namespace

std::string StorageZoneId(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return "";
  }
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return "";
  for (size_t i = 0; i < sep; ++i) {
    if (!schemeChar(url[i], i == 0)) return "";
  }
  size_t begin = sep + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string host = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // The path is already cut off, so an @ in it cannot be mistaken for user info. The last @
  // counts: "a@b@zone" gives "zone".
  if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  return host;
}

msg::FileInfo DeletionFileInfo(const models::File& f) { return models::FileInfoOf(f); }

// What the deletion reads before it changes anything.
struct PackageDeleteManage::Loaded {
  models::Package package;
  models::PackageJob upload_job;
  std::vector<models::PackageJob> download_jobs;
  std::vector<models::File> files;
  std::vector<models::FileJobWithFile> upload_file_jobs;
  // Set by deleteLocked after load returns.
  std::string by;
};

PackageDeleteManage::PackageDeleteManage(CoreDeps deps, PackageJobManage* package_jobs, PackageDeleteOptions options)
    : deps_(std::move(deps)), package_jobs_(package_jobs), options_(options), locks_(deps_.Locks()) {
  // With a batch of 0 the loop in deleteFiles would never advance.
  if (options_.files_per_request == 0) options_.files_per_request = kDeleteFilesBatch;
}

// Background work uses this object through its captured this, so it has to end before the members
// are destroyed.
PackageDeleteManage::~PackageDeleteManage() { background_.WaitAll(); }

platform::Status PackageDeleteManage::PackageDelete(const std::string& package_id, const std::string& by) {
  OSVIK_INFOF("package delete: %s by %s\n", package_id, by);
  // This read only names the lock; everything used is read again under it.
  auto named = models::GetUploadPackageJobUnscoped(*deps_.db, package_id);
  if (!named.ok()) {
    OSVIK_ERRORF("package delete: %s, err:%s\n", package_id, named.status());
    return named.status();
  }
  auto s = WithLock(locks_, PackageJobManage::LockKey(named->id),
                    [&]() -> platform::Status { return deleteLocked(package_id, by); });
  if (!s.ok()) OSVIK_ERRORF("package delete: %s, err:%s\n", package_id, s);
  return s;
}

void PackageDeleteManage::DeleteAllAsync(std::vector<std::string> package_ids, const std::string& by, size_t workers) {
  if (package_ids.empty()) return;
  // 8 workers for 3 packages become 3, and 0 becomes 1. The return on an empty list keeps the
  // upper bound at 1 or more, which clamp needs to have a defined result.
  workers = std::clamp<size_t>(workers, 1, package_ids.size());
  // The workers share ownership of the list and the counter, because both must last after this
  // call has returned.
  auto ids = std::make_shared<std::vector<std::string>>(std::move(package_ids));
  auto next = std::make_shared<std::atomic<size_t>>(0);
  for (size_t w = 0; w < workers; ++w) {
    background_.Start([this, ids, next, by] {
      // fetch_add gives each index to exactly one worker. Every worker ends by drawing one index
      // past the end, which the size test turns into its exit. A package that fails is logged and
      // the worker goes on to the next.
      for (size_t i = next->fetch_add(1); i < ids->size(); i = next->fetch_add(1)) {
        if (auto s = PackageDelete((*ids)[i], by); !s.ok()) {
          OSVIK_ERRORF("delete package(%s) of a batch failed, %s\n", (*ids)[i], s);
        }
      }
    });
  }
}

// The check that the package is live and the call of fn happen under one hold of the lock, so a
// deletion through this class cannot slip in between them. When the package is gone, fn is not
// called and the read's status is returned.
platform::Status PackageDeleteManage::WhileLive(const std::string& package_id,
                                                const std::function<platform::Status()>& fn) {
  auto named = models::GetUploadPackageJobUnscoped(*deps_.db, package_id);
  if (!named.ok()) return named.status();
  return WithLock(locks_, PackageJobManage::LockKey(named->id), [&]() -> platform::Status {
    auto package = models::GetPackage(*deps_.db, package_id);  // not soft-deleted
    if (!package.ok()) return package.status();
    return fn();
  });
}

// Any read that fails ends the deletion while nothing has been changed yet. The upload job is
// found even if soft-deleted, but the package is not, so a package deleted while this caller
// waited for the lock stops here.
platform::Result<PackageDeleteManage::Loaded> PackageDeleteManage::load(const std::string& package_id) {
  Loaded l;
  auto upload = models::GetUploadPackageJobUnscoped(*deps_.db, package_id);
  if (!upload.ok()) return upload.status();
  l.upload_job = std::move(*upload);
  auto package = models::GetPackage(*deps_.db, package_id);
  if (!package.ok()) return package.status();
  l.package = std::move(*package);
  auto files = models::GetPackageFiles(*deps_.db, package_id);
  if (!files.ok()) return files.status();
  l.files = std::move(*files);
  models::PackageJobFilter downloads;
  downloads.package_id = package_id;
  downloads.operation = kOperationDownload;
  auto jobs = models::GetPackageJobs(*deps_.db, &downloads);
  if (!jobs.ok()) return jobs.status();
  l.download_jobs = std::move(*jobs);
  auto file_jobs = models::GetFileJobsWithFile(*deps_.db, package_id, kOperationUpload);
  if (!file_jobs.ok()) return file_jobs.status();
  l.upload_file_jobs = std::move(*file_jobs);
  return l;
}

platform::Status PackageDeleteManage::deleteLocked(const std::string& package_id, const std::string& by) {
  auto l = load(package_id);
  if (!l.ok()) return l.status();
  l->by = by;
  OSVIK_DEBUGF("package delete: %s, %d upload file jobs\n", package_id, l->upload_file_jobs.size());
  OSVIK_INFOF("package delete: %s by %s, load data over\n", package_id, by);

  // Nothing leaves this process before the rows are marked: a failed
  // transaction must not have stopped tasks or deleted files of a package
  // that stays live.
  OSVIK_INFOF("[delete package %s],  delete records\n", package_id);
  if (auto s = softDeletePackage(package_id, by); !s.ok()) return s;

  // The deletion stands from here on, so the remaining steps only log their errors and the method
  // returns success.
  stopTasks(package_id);
  deleteFiles(package_id, l->files);
  clearCaches(*l);
  // Has to stay last: it moves the loaded data away, and the steps above still read it.
  notify(std::move(*l));
  return {};
}

platform::Status PackageDeleteManage::softDeletePackage(const std::string& package_id, const std::string& by) {
  return deps_.db->Transact([&](platform::db::Tx& tx) -> platform::Status {
    // The is_deleted condition lets the update match a live row only, so a second deletion of the
    // same package counts 0 rows and leaves deleted_by and deleted_at as the first one set them.
    auto n = models::PackageTable()
                 .Find()
                 .Eq("id", package_id)
                 .Eq("is_deleted", false)
                 .Set("is_deleted", true)
                 .Set("deleted_by", by)
                 .Set("deleted_at", platform::db::Time{deps_.clock.Now()})
                 .Update(tx);
    if (!n.ok()) return n.status();
    if (*n == 0) return models::ErrNotExist();  // deleted meanwhile
    // Runs in the same transaction, so the package and its jobs are marked together or not at all.
    return models::PackageJobsSoftDelete(tx, package_id, deps_.clock.Now());
  });
}

Outcome<msg::ZoneA> PackageDeleteManage::zoneRecord(const std::string& zone_id) const {
  return ZoneRecord(deps_, options_.use_manage_rpc, zone_id);
}

// Groups the unended tasks by zone, so that each zone gets one request with all its task ids:
// tasks 1 and 3 on zone a and 2 on zone b make two requests.
void PackageDeleteManage::stopTasks(const std::string& package_id) {
  OSVIK_INFOF("[delete package %s],  stop tasks\n", package_id);
  models::TaskFilter filter;
  filter.package_id = package_id;  // every state; the unended ones are picked below
  auto tasks = models::GetTasks(*deps_.db, filter);
  if (!tasks.ok()) {
    OSVIK_ERRORF("[delete package %s], read tasks: %s\n", package_id, tasks.status());
    return;
  }
  // A task in state 0 may already be starting on its node: it is stopped too.
  std::map<std::string, std::vector<std::string>> by_zone;
  for (const auto& t : *tasks) {
    if (t.state != models::kTaskCreated && t.state != models::kTaskRunning) continue;
    // Without a zone id there is no node to send the stop request to.
    if (t.zone_id.empty()) continue;
    by_zone[t.zone_id].push_back(t.id);
  }
  for (auto& [zone_id, ids] : by_zone) {
    // The zone id is captured by copy and the ids are moved in, because by_zone is gone once this
    // method returns, possibly before the work runs.
    background_.Start([this, package_id, zone_id, ids = std::move(ids)] {
      auto zone = zoneRecord(zone_id);
      if (!zone.ok()) {
        OSVIK_ERRORF("[delete package %s], stop tasks %v: zone(%s) record: %s\n", package_id, ids, zone_id,
                     zone.fault().ToString());
        return;
      }
      auto r = rpc::Zone(*zone, ZoneCallOptions(deps_)).StopTasks(ids);
      if (!r.ok()) {
        OSVIK_ERRORF("[delete package %s], stop tasks %v on zone %s: %s\n", package_id, ids, zone_id,
                     r.fault().ToString());
      }
    });
  }
}

// Groups the files by the zone named in their storage URL and sends each zone its list in batches
// from the background.
void PackageDeleteManage::deleteFiles(const std::string& package_id, const std::vector<models::File>& files) {
  OSVIK_INFOF("[delete package %s], request zone to delete files\n", package_id);
  std::map<std::string, std::vector<msg::FileInfo>> by_zone;
  for (const auto& f : files) {
    // A file without a storage URL is passed over silently, while a URL that names no zone is
    // logged below.
    if (f.storage.empty()) continue;
    std::string zone_id = StorageZoneId(f.storage);
    if (zone_id.empty()) {
      OSVIK_WARNINGF("[delete package %s], file %s: storage url %q names no zone\n", package_id, f.id, f.storage);
      continue;
    }
    by_zone[zone_id].push_back(DeletionFileInfo(f));
  }
  const size_t batch = options_.files_per_request;
  for (auto& [zone_id, infos] : by_zone) {
    background_.Start([this, package_id, zone_id, batch, infos = std::move(infos)] {
      auto zone = zoneRecord(zone_id);
      if (!zone.ok()) {
        OSVIK_ERRORF("[delete package %s], delete files: zone(%s) record: %s\n", package_id, zone_id,
                     zone.fault().ToString());
        return;
      }
      rpc::Zone client(*zone, ZoneCallOptions(deps_));
      // With 25 files and a batch of 10 the requests carry 10, 10 and 5 files; min keeps the last
      // slice inside the list. A failed batch is logged and the next one is still sent.
      for (size_t i = 0; i < infos.size(); i += batch) {
        std::vector<msg::FileInfo> part(infos.begin() + static_cast<std::ptrdiff_t>(i),
                                        infos.begin() + static_cast<std::ptrdiff_t>(std::min(infos.size(), i + batch)));
        auto r = client.DeleteFiles(part);
        if (!r.ok()) {
          OSVIK_ERRORF("[delete package %s], delete %d files on zone %s: %s\n", package_id, part.size(), zone_id,
                       r.fault().ToString());
        }
      }
    });
  }
}

// Works from the jobs loaded before the soft delete and handles each on its own: an error on one
// job is logged and the others are still cleared.
void PackageDeleteManage::clearCaches(const Loaded& l) {
  OSVIK_INFOF("[delete package %s],  clear caches\n", l.package.id);
  // The pointers refer into l, which the caller keeps alive for the whole call.
  std::vector<const models::PackageJob*> jobs{&l.upload_job};
  for (const auto& j : l.download_jobs) jobs.push_back(&j);
  for (const models::PackageJob* j : jobs) {
    if (auto s = package_jobs_->DropCache(j->id); !s.ok()) {
      OSVIK_ERRORF("[delete package %s], package job %s cache: %s\n", l.package.id, j->id, s);
    }
    // Done even if dropping the package job's own entry failed, since the file jobs have separate
    // cache entries.
    auto file_jobs = models::GetPackageFileJobs(*deps_.db, j->package_id, j->user_id, j->operation);
    if (!file_jobs.ok()) {
      OSVIK_ERRORF("[delete package %s], file jobs of %s: %s\n", l.package.id, j->id, file_jobs.status());
      continue;
    }
    std::vector<std::string> ids;
    ids.reserve(file_jobs->size());
    for (const auto& fj : *file_jobs) ids.push_back(fj.id);
    (void)package_jobs_->file_jobs().ClearFileJobsCache(ids);  // logged there
  }
}

// Takes the loaded data by value and moves it into the background work, which may run after
// deleteLocked has returned and its lock is released. Listeners therefore get the rows as they
// were before the deletion.
void PackageDeleteManage::notify(Loaded l) {
  OSVIK_INFOF("[delete package %s], notify\n", l.package.id);
  background_.Start([this, l = std::move(l)] {
    PackageDeletionContext ctx;
    ctx.package = l.package;
    ctx.upload_job = l.upload_job;
    ctx.download_jobs = l.download_jobs;
    ctx.deleted_by = l.by;
    package_jobs_->NotifyDeleteWithContext(ctx);
    // The package is announced first, then its upload file jobs one by one.
    for (const auto& fj : l.upload_file_jobs) {
      FileJob job;
      job.row = fj.job;
      job.read = fj.job;
      package_jobs_->file_jobs().NotifyDelete(job, fj.file);
    }
  });
}

}  // namespace transfer::core
