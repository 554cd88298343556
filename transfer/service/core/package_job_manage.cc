// PackageJobManage: the cache and records, locked steps, resets, the
// finish-all check and the hub's notifications. File-job events are in
// package_job_events.cc.
#include "transfer/service/core/package_job_manage.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/cache/redis_map.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/file_job.h"
#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/with_lock.h"

namespace transfer::core {
namespace {

// Builds package-job records from a database row and the cached file progress, and runs changes on
// them under a Redis lock. SafeDo finds the job by user, package and operation, SafeDoRecord by
// the id of a record already held; both read the row again after taking the lock, build the record
// and only then call the step. Steps save through SaveJob, guarded by the row as read, and the
// watchers are told after the lock is released. CreatePackageJobCache has to succeed first,
// because buildRecord fails without the cache.
platform::Status noCache() { return {platform::Code::kInternal, "package job cache not created"}; }

bool finishedState(int state) {
  return state == models::kPackageJobFinished || state == models::kPackageJobFinishedAll;
}

}  // namespace

PackageJobManage::PackageJobManage(CoreDeps deps, FileJobManage* file_jobs)
    : deps_(std::move(deps)), locks_(deps_.Locks()), file_jobs_(file_jobs) {}

std::string PackageJobManage::LockKey(const std::string& job_id) { return "zerin:pkgjob:" + job_id + ":lock"; }

std::unique_ptr<osvik::lock::RedisLock> PackageJobManage::Locker(const std::string& job_id) const {
  return osvik::lock::NewRedisLock(locks_, LockKey(job_id));
}

// Until this succeeds cache_ is null: buildRecord and DropCache then return noCache(), while
// putCache quietly does nothing.
platform::Status PackageJobManage::CreatePackageJobCache(int n) {
  cache_ = osvik::cache::LRUCache::New2(osvik::cache::RedisMap::New(deps_.redis, kPackageJobsHash), n,
                                        std::chrono::seconds(3600), std::chrono::seconds(600));
  if (!cache_) return {platform::Code::kInternal, "CreatePackageJobCache failed"};
  return {};
}

void PackageJobManage::AddWatcher(PackageJobWatcher* w) { hub_.Add(w, /*unique=*/false); }

// A failed write is only logged, because the record can be rebuilt from the file-job rows and the
// caller's step need not fail for it.
void PackageJobManage::putCache(const PackageJob& j) {
  if (!cache_) return;
  if (auto s = cache_->Put(j.row.id, PackageJobRecordJson(j)); !s.ok()) {
    OSVIK_ERRORF("%s cache: %s\n", j.String(), s.message());
  }
}

// Steps 2 to 4 of building a record, once any cached value was decoded.
void PackageJobManage::finishRecord(PackageJob& j) {
  // Any map, even an empty one, counts as filled; only null leads to a rebuild. Code that wants
  // fresh progress must therefore reset file_jobs rather than clear the map.
  if (j.file_jobs) return;
  auto& files = j.file_jobs.emplace();
  // A finished job keeps the empty map: its file rows are not read and nothing is cached.
  if (finishedState(j.row.state)) return;
  auto rows = models::GetPackageFileJobs(*deps_.db, j.row.package_id, j.row.user_id, j.row.operation);
  // The empty map stays in this record only. Since it is not cached, the next build queries the
  // rows again.
  if (!rows.ok()) return;
  for (const auto& fj : *rows) files[fj.file_id].finished_size = fj.finished_size;
  // An empty result is not cached, so a job whose file rows are created later still picks them up
  // on the next build.
  if (!files.empty()) putCache(j);
}

platform::Result<PackageJob> PackageJobManage::buildRecord(const models::PackageJob& row) {
  if (!cache_) return noCache();
  PackageJob j;
  if (auto v = cache_->Get(row.id)) {
    if (auto s = DecodePackageJobRecord(*v, &j); !s.ok()) return s;
  }
  j.row = row;
  // read keeps the row as it was before any step touches it; SaveJob passes it along as the
  // baseline of the guarded save.
  j.read = row;
  // Has to follow the row assignment, because it takes the ids and the state from j.row.
  finishRecord(j);
  return j;
}

platform::Result<PackageJob> PackageJobManage::GetPackageJob(const std::string& user_id, const std::string& package_id,
                                                             int operation) {
  auto row = models::GetPackageJobUnscoped(*deps_.db, user_id, package_id, operation);
  if (!row.ok()) return row.status();
  return buildRecord(*row);
}

platform::Result<PackageJob> PackageJobManage::GetUploadPackageJob(const std::string& package_id) {
  auto row = models::GetUploadPackageJobUnscoped(*deps_.db, package_id);
  if (!row.ok()) return row.status();
  return buildRecord(*row);
}

platform::Result<std::vector<PackageJob>> PackageJobManage::GetPackageJobs(
    const std::vector<models::PackageJob>& rows) {
  std::vector<PackageJob> out;
  // Returns before the request is built: HMGET without a field is an error in Redis.
  if (rows.empty()) return out;
  if (!cache_) return noCache();
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  // Asks the hash directly instead of going through cache_, so that one request serves all rows.
  // Values come back in field order, which is why index i matches rows[i].
  platform::redis::Args args{"HMGET", kPackageJobsHash};
  for (const auto& r : rows) args.push_back(r.id);
  auto reply = pool->Command(args);
  if (!reply.ok()) return reply.status();
  const auto& values = reply->elements();
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    PackageJob j;
    // A job without a cached record comes back as nil, not as a string. Its file_jobs stays null
    // and finishRecord fills it, at the cost of one database query per unfinished job.
    if (i < values.size() && values[i].is_string()) {
      if (auto s = DecodePackageJobRecord(values[i].str(), &j); !s.ok()) {
        OSVIK_ERRORF("package job %s cache: %s\n", rows[i].id, s.message());
        // Decoding may have stopped halfway; going back to null makes finishRecord rebuild instead
        // of keeping a partial map.
        j.file_jobs.reset();
      }
    }
    j.row = rows[i];
    j.read = rows[i];
    finishRecord(j);
    out.push_back(std::move(j));
  }
  return out;
}

// The pointer leads into job.package, so it is valid only while job lives and its package is not
// replaced. A failed read also gives null and is not remembered, so the next call tries again.
const models::Package* PackageJobManage::Package(PackageJob& job) {
  if (!job.package) {
    auto p = models::GetPackageUnscoped(*deps_.db, job.row.package_id);
    if (!p.ok()) return nullptr;
    job.package = std::move(*p);
  }
  return &*job.package;
}

platform::Result<PackageJob> PackageJobManage::UploadJob(PackageJob& job) {
  if (job.IsUpload()) return job;
  return GetUploadPackageJob(job.row.package_id);
}

platform::Status PackageJobManage::SafeDo(const std::string& user_id, const std::string& package_id, int operation,
                                          const Step& step) {
  // Only names the lock; the step gets the row read under it.
  const std::string key = IdCache::Key(user_id, package_id, operation);
  // The cached id may belong to a row that has since been replaced. That does no harm, because it
  // only chooses the lock and is checked against the row read under it.
  std::optional<std::string> id = ids_.Find(key);
  if (!id) {
    auto named = models::GetPackageJob(*deps_.db, user_id, package_id, operation);
    if (!named.ok()) return named.status();
    id = named->id;
    ids_.Put(key, *id);
  }
  bool renamed = false;
  auto s = WithLock(locks_, LockKey(*id), [&]() -> platform::Status {
    auto row = models::GetPackageJob(*deps_.db, user_id, package_id, operation);
    if (!row.ok()) {
      // Forgetting the id makes the next call look the job up again instead of locking for a row
      // that could not be read.
      ids_.Forget(key);
      return row.status();
    }
    if (row->id != *id) {  // another row now: take its lock instead
      ids_.Put(key, row->id);
      renamed = true;
      return {};
    }
    auto job = buildRecord(*row);
    if (!job.ok()) return job.status();
    return step ? step(*job) : platform::Status();
  });
  // Repeats only after WithLock has returned, so the old lock is released before the new one is
  // taken. Example: the cached id is a but the row now has id b; the first round locks a, stores b
  // and skips the step, the second locks b and runs it.
  if (renamed) return SafeDo(user_id, package_id, operation, step);
  return s;
}

platform::Status PackageJobManage::SafeDoRecord(PackageJob& job, const Step& step) {
  return WithLock(locks_, LockKey(job.row.id), [&]() -> platform::Status {
    auto row = models::OneOrNotExist(models::PackageJobTable().Get(*deps_.db, job.row.id));
    if (!row.ok()) return row.status();
    auto fresh = buildRecord(*row);
    if (!fresh.ok()) return fresh.status();
    // buildRecord does not load the package, so one already read by the caller is carried over and
    // not read a second time.
    if (!fresh->package) fresh->package = std::move(job.package);
    // The caller's object is replaced before the step runs, so it holds the fresh row even when
    // the step then fails. If the row or record cannot be read, job stays as it was.
    job = std::move(*fresh);
    return step ? step(job) : platform::Status();
  });
}

// A stale row is returned as a failure like any other, so the step that called this stops and its
// change is not announced.
platform::Status PackageJobManage::SaveJob(PackageJob& job) {
  auto s = SavePackageJobRow(*deps_.db, job.row, job.read, deps_.clock.Now());
  if (IsStaleRow(s)) {
    OSVIK_ERRORF("%s: %s; this holder's lock has expired, its changes are dropped\n", job.String(), s.message());
  }
  return s;
}

platform::Status PackageJobManage::DropCache(const std::string& job_id) {
  if (!cache_) return noCache();
  return cache_->Del(job_id);
}

platform::Status PackageJobManage::ResetJob(PackageJob& job, bool reset_files, bool drop_cache, bool new_create_time,
                                            bool* was_finished_all) {
  return SafeDoRecord(job, [&](PackageJob& j) -> platform::Status {
    // Must be taken before the transaction, because the reset overwrites the state it tests.
    if (was_finished_all) *was_finished_all = j.IsUpload() && j.row.state == models::kPackageJobFinishedAll;
    const auto& r = j.row;
    auto s = deps_.db->Transact([&](platform::db::Tx& tx) -> platform::Status {
      if (auto st =
              models::ResetPackageJob(tx, r.user_id, r.package_id, r.operation, new_create_time, deps_.clock.Now());
          !st.ok()) {
        return st;
      }
      // Shares the transaction with the job's reset, so both take effect or neither does. The
      // argument order is user then package here, but package then user in GetPackageFileJobs.
      if (reset_files) return models::ResetFileJobs(tx, r.user_id, r.package_id, r.operation);
      return {};
    });
    if (!s.ok()) return s;
    // The records are dropped only after the commit. Dropped earlier, they could be rebuilt from
    // the old rows by a reader, as GetPackageJob takes no lock, and outlive the reset. From here
    // on failures are only logged, since the reset already stands.
    if (drop_cache) {
      if (auto st = DropCache(r.id); !st.ok()) OSVIK_ERRORF("%s cache: %s\n", j.String(), st.message());
      if (reset_files) {
        if (auto fjs = models::GetPackageFileJobs(*deps_.db, r.package_id, r.user_id, r.operation); fjs.ok()) {
          std::vector<std::string> ids;
          for (const auto& fj : *fjs) ids.push_back(fj.id);
          (void)file_jobs_->ClearFileJobsCache(ids);  // logged there
        }
      }
    }
    // Brings row and read in line with the reset, so that a later save starts from the right
    // baseline; file_jobs goes back to null because its sizes predate the reset.
    if (auto row = models::OneOrNotExist(models::PackageJobTable().Get(*deps_.db, r.id)); row.ok()) {
      j.row = *row;
      j.read = *row;
      j.file_jobs.reset();
    }
    return {};
  });
}

bool PackageJobManage::leaveFinishedAll(PackageJob& upload_job) {
  bool changed = false;
  auto s = SafeDoRecord(upload_job, [&](PackageJob& u) -> platform::Status {
    // The caller read upload_job without the lock, so the state is checked again on the refreshed
    // row. False means either that there was nothing to leave or that the step failed.
    if (u.row.state != models::kPackageJobFinishedAll) return {};
    u.row.state = models::kPackageJobFinished;
    if (auto st = SaveJob(u); !st.ok()) return st;
    changed = true;
    return {};
  });
  if (!s.ok()) OSVIK_ERRORF("%s leave finished-all: %s\n", upload_job.String(), s.message());
  return changed;
}

platform::Status PackageJobManage::PackageJobReset(PackageJob& job, bool reset_files) {
  bool was_finished_all = false;
  if (auto s = ResetJob(job, reset_files, /*drop_cache=*/true, /*new_create_time=*/false, &was_finished_all); !s.ok()) {
    return s;
  }
  if (was_finished_all) NotifyUnFinishAll(job);
  if (job.IsUpload()) return {};
  // Only a download job gets here. The reset is already committed, so an upload job that cannot be
  // read does not turn the result into a failure.
  auto upload = GetUploadPackageJob(job.row.package_id);
  if (!upload.ok()) return {};
  if (leaveFinishedAll(*upload)) NotifyUnFinishAll(*upload);
  return {};
}

// Exactly Finished is required: an upload still under way cannot be finished by all, and a job
// already in FinishedAll is not reported again. A failed count reads as not reached. Call it on a
// row refreshed under the upload job's lock, as OnFileJobFinish does.
bool PackageJobManage::CheckFinishAll(PackageJob& job) {
  if (!job.IsUpload() || job.row.state != models::kPackageJobFinished) return false;
  auto n = models::CountUnFinishedDownloadPackageJobs(*deps_.db, job.row.package_id);
  if (!n.ok() || *n != 0) return false;
  OSVIK_INFOF("%s is finished all\n", job.String());
  return true;
}

void PackageJobManage::OnPackageExpires(const std::string& package_id, const std::string& reason) {
  // Loaded once into a local, so the null test and the call use the same pointer.
  PackageDeleter* d = deleter_.load();
  if (d == nullptr) {
    OSVIK_ERRORF("package %s expired (%s), but no package deletion is set up\n", package_id, reason);
    return;
  }
  if (auto s = d->PackageDelete(package_id, reason); !s.ok()) {
    OSVIK_ERRORF("package %s expired (%s), delete failed: %s\n", package_id, reason, s.message());
  }
}

// Like the other Notify functions, this neither locks nor saves the job; the caller must have
// stored the change first, as watchers get the record exactly as passed.
void PackageJobManage::NotifyBecomeDownloadable(const PackageJob& upload_job) {
  hub_.Notify(upload_job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageBecomeDownloadable(upload_job); });
}
void PackageJobManage::NotifyDeleteWithContext(const PackageDeletionContext& ctx) {
  hub_.Notify(ctx.package.id, [&](PackageJobWatcher& w) { w.OnPackageDeleteWithContext(ctx); });
}
void PackageJobManage::NotifyAddFiles(const std::string& package_id, const std::vector<std::string>& receivers,
                                      int operation, const std::vector<models::File>& files) {
  hub_.Notify(package_id,
              [&](PackageJobWatcher& w) { w.OnPackageJobAddFiles(package_id, receivers, operation, files); });
}
void PackageJobManage::NotifyCreate(const std::string& user_id, const std::string& package_id, int operation) {
  hub_.Notify(package_id, [&](PackageJobWatcher& w) { w.OnPackageJobCreate(user_id, package_id, operation); });
}
void PackageJobManage::NotifyFinish(const PackageJob& job) {
  hub_.Notify(job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageJobFinish(job); });
}
void PackageJobManage::NotifyFinishAll(const PackageJob& upload_job) {
  hub_.Notify(upload_job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageJobFinishAll(upload_job); });
}
void PackageJobManage::NotifyRunning(const PackageJob& job) {
  hub_.Notify(job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageJobRunning(job); });
}
void PackageJobManage::NotifyStart(const PackageJob& job) {
  hub_.Notify(job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageJobStart(job); });
}
// The state in upload_job differs by route: Finished when a receiver's job was reset, Partly when
// one of the upload's own files was reset, and the reset row's state after PackageJobReset on the
// upload job.
void PackageJobManage::NotifyUnFinishAll(const PackageJob& upload_job) {
  hub_.Notify(upload_job.row.package_id, [&](PackageJobWatcher& w) { w.OnPackageJobUnFinishAll(upload_job); });
}
void PackageJobManage::NotifyReceiversRemoved(const std::string& package_id, const std::vector<std::string>& user_ids,
                                              const std::string& by_user_id) {
  hub_.Notify(package_id, [&](PackageJobWatcher& w) { w.OnPackageReceiversRemoved(package_id, user_ids, by_user_id); });
}

}  // namespace transfer::core
