// The package-job engine's side of file-job events: progress per file,
// state, downloadability, finish and finish-all, resets.
#include <algorithm>
#include <optional>
#include <vector>

#include "osvik/utils/log/log.h"
#include "transfer/models/file_job.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/package_job_manage.h"

namespace transfer::core {
namespace {

// Turns file-job events into steps on the package job that owns the file. Each handler runs its
// step through SafeDo, so it changes the row read under the job's lock; the step copies what the
// watchers need into locals, and the Notify calls follow once the lock is released. A failed save
// ends a step before its copy is made, so that step is not announced. Progress and finish events
// share updateFileJob and checkDownloadable; a finish also runs checkFinish and then, under a
// second lock taken later, the finish-all check on the upload job.
bool finishedState(int state) {
  return state == models::kPackageJobFinished || state == models::kPackageJobFinishedAll;
}

// A missing job is passed over without a log line: SafeDo reports a soft-deleted job the same way,
// so events for files of a deleted package do not fill the error log.
void logFailure(const char* what, const FileJob& fj, const platform::Status& s) {
  if (!s.ok() && !models::IsNotExist(s)) OSVIK_ERRORF("%s %s: %s\n", what, fj.String(), s.message());
}

}  // namespace

// s is a file-job state, not a package-job state. *left_finished_all is only ever set to true
// here, so the caller must start it at false.
platform::Status PackageJobManage::updateState(PackageJob& job, int s, bool* left_finished_all) {
  const int64_t now = deps_.clock.Now();
  bool changed = false;
  if (job.row.start_at == 0) {
    job.row.start_at = now;
    changed = true;
  }
  // One finished file does not finish the package, so it is stored as Partly; Finished is set only
  // after checkFinish agrees. Other file states are stored with their own number, except New,
  // which never replaces the job's state.
  const int stored = s == models::kFileJobFinished ? models::kPackageJobPartly : s;
  if (s != models::kFileJobNew && stored != job.row.state) {
    if (job.IsUpload() && job.row.state == models::kPackageJobFinishedAll) *left_finished_all = true;
    job.row.state = stored;
    changed = true;
  }
  // A new update_at alone causes no save: when start_at and state are unchanged it stays in
  // memory, which spares a row write on plain progress events.
  job.row.update_at = now;
  return changed ? SaveJob(job) : platform::Status();
}

platform::Status PackageJobManage::updateFileJob(PackageJob& job, const FileJob& fj, bool* left_finished_all,
                                                 bool* defer_cache) {
  const uint64_t size = fj.GetFinishedSize();
  auto& files = job.file_jobs ? *job.file_jobs : job.file_jobs.emplace();
  // try_emplace leaves an existing entry alone, so the old size is still there to compare.
  // Example: an entry of 100 and an event with 250 give added false, 100 != 250, so changed is
  // true and the entry becomes 250. A new entry counts as changed even at size 0.
  auto [it, added] = files.try_emplace(fj.row.file_id, FileJobLite{size});
  const bool changed = added || it->second.finished_size != size;
  it->second.finished_size = size;
  auto s = updateState(job, fj.row.state, left_finished_all);
  // The cache is handled whatever s says, because the file's progress holds even if the package
  // row could not be saved. The deferred flag is or-ed, so one changed file is enough to make the
  // batch write.
  if (defer_cache != nullptr) {
    *defer_cache = *defer_cache || changed;
  } else if (changed) {
    putCache(job);
  }
  return s;
}

bool PackageJobManage::checkDownloadable(PackageJob& job, const FileJob& fj) {
  if (!job.IsUpload()) return false;
  const auto& segs = fj.row.segs_state;
  if (!segs || std::find(segs->begin(), segs->end(), 1) == segs->end()) return false;
  // Packages already known as downloadable are answered here, before Package(job) has to read the
  // package row.
  if (downloadable_.Find(job.row.package_id)) return false;  // once set, the flag stays
  const models::Package* p = Package(job);
  if (p == nullptr) return false;
  if (p->is_downloadable) {
    downloadable_.Put(job.row.package_id, "");
    return false;
  }
  OSVIK_INFOF("%s becomes downloadable, there is one seg done at least.\n", p->String());
  // p points into job.package, so this saves the same object. The id is remembered only after a
  // successful save; otherwise a later event reads the package again.
  if (auto s = job.package->SaveDownloadable(*deps_.db, true, deps_.clock.Now()); !s.ok()) {
    OSVIK_ERRORF("%s downloadable: %s\n", p->String(), s.message());
  } else {
    downloadable_.Put(job.row.package_id, "");
  }
  return true;
}

bool PackageJobManage::checkFinish(PackageJob& job) {
  if (finishedState(job.row.state)) return true;
  const models::Package* p = Package(job);
  if (p == nullptr) return false;
  const auto& r = job.row;
  // Files without a job row yet must hold the finish back, so the rows are first counted against
  // the declared number. Example: 3 declared files and 2 rows, both finished, give 2 < 3 and
  // false, although no row is open. A failed count also means not finished.
  auto n = models::CountPackageFileJobs(*deps_.db, r.package_id, r.user_id, r.operation);
  if (!n.ok() || *n < p->num_files) return false;
  auto open = models::CountUnFinishedPackageFileJobs(*deps_.db, r.package_id, r.user_id, r.operation);
  if (!open.ok() || *open != 0) return false;
  OSVIK_INFOF("%s is finished\n", job.String());
  return true;
}

void PackageJobManage::OnFileJobStart(const FileJob& fj) {
  if (fj.row.package_id.empty()) return;
  std::optional<PackageJob> started;
  auto s = SafeDo(fj.row.user_id, fj.row.package_id, fj.row.operation, [&](PackageJob& job) -> platform::Status {
    // Only the first started file takes the job out of New; starts of further files find another
    // state and change nothing.
    if (job.row.state != models::kPackageJobNew || fj.row.state == models::kFileJobNew) return {};
    job.row.start_at = fj.row.start_at;
    job.row.state = fj.row.state;
    if (auto st = SaveJob(job); !st.ok()) return st;
    started = job;
    return {};
  });
  logFailure("package job start of", fj, s);
  if (started) NotifyStart(*started);
}

void PackageJobManage::OnFileJobRunning(const FileJob& fj) {
  if (fj.row.package_id.empty()) return;
  std::optional<PackageJob> after;
  bool left_finished_all = false, downloadable = false;
  auto s = SafeDo(fj.row.user_id, fj.row.package_id, fj.row.operation, [&](PackageJob& job) -> platform::Status {
    if (auto st = updateFileJob(job, fj, &left_finished_all); !st.ok()) return st;
    downloadable = checkDownloadable(job, fj);
    after = job;
    return {};
  });
  logFailure("package job progress of", fj, s);
  if (!after) return;
  NotifyRunning(*after);
  if (left_finished_all) NotifyUnFinishAll(*after);
  if (downloadable) NotifyBecomeDownloadable(*after);
}

void PackageJobManage::OnFileJobRunningBatch(const std::vector<FileJob>& file_jobs) {
  if (file_jobs.size() < 2) {
    for (const FileJob& fj : file_jobs) OnFileJobRunning(fj);
    return;
  }
  // The first entry names the job and its lock for the whole batch, so all entries must share
  // user, package and operation.
  const FileJob& first = file_jobs.front();
  if (first.row.package_id.empty()) return;
  struct Done {
    PackageJob job;
    bool left_finished_all = false;
    bool downloadable = false;
  };
  std::vector<Done> done;
  auto s =
      SafeDo(first.row.user_id, first.row.package_id, first.row.operation, [&](PackageJob& job) -> platform::Status {
        bool cache = false;
        platform::Status st;
        for (const FileJob& fj : file_jobs) {
          Done d;
          st = updateFileJob(job, fj, &d.left_finished_all, &cache);
          // Steps completed before the failure stay in done and are still announced below, each
          // with its own copy of the job as it stood after that file.
          if (!st.ok()) break;
          d.downloadable = checkDownloadable(job, fj);
          d.job = job;
          done.push_back(std::move(d));
        }
        // Runs after a break too, since updateFileJob has by then put the failing file's size into
        // the record.
        if (cache) putCache(job);
        return st;
      });
  logFailure("package job progress of", file_jobs.back(), s);
  for (const Done& d : done) {
    NotifyRunning(d.job);
    if (d.left_finished_all) NotifyUnFinishAll(d.job);
    if (d.downloadable) NotifyBecomeDownloadable(d.job);
  }
}

void PackageJobManage::OnFileJobFinish(const FileJob& fj) {
  if (fj.row.package_id.empty()) return;
  std::optional<PackageJob> after;
  bool left_finished_all = false, downloadable = false, finished = false;
  auto s = SafeDo(fj.row.user_id, fj.row.package_id, fj.row.operation, [&](PackageJob& job) -> platform::Status {
    // Leaves `after` empty, so a repeated finish event announces nothing and does not raise
    // finished_times again.
    if (finishedState(job.row.state)) return {};
    if (auto st = updateFileJob(job, fj, &left_finished_all); !st.ok()) return st;
    downloadable = checkDownloadable(job, fj);
    if (checkFinish(job)) {
      job.row.finish_at = fj.row.finish_at;
      if (job.row.start_at == 0) job.row.start_at = job.row.finish_at;
      job.row.state = models::kPackageJobFinished;
      ++job.row.finished_times;
      if (auto st = SaveJob(job); !st.ok()) return st;
      finished = true;
    }
    after = job;
    return {};
  });
  logFailure("package job finish of", fj, s);
  if (!after) return;
  if (downloadable) NotifyBecomeDownloadable(*after);
  if (!finished) return;
  NotifyFinish(*after);

  // Upload and download finishes both come here, because either may be last. Example: with the
  // upload Finished and two receivers, the first receiver's finish counts 1 unfinished job and
  // changes nothing; the second counts 0 and moves the upload job to FinishedAll. If the receivers
  // finish first, CheckFinishAll refuses until the upload's own finish repeats the check.
  auto upload = UploadJob(*after);
  if (!upload.ok()) {
    OSVIK_ERRORF("package job %s has no upload job\n", after->String());
    return;
  }
  bool reached = false;
  auto u = SafeDoRecord(*upload, [&](PackageJob& job) -> platform::Status {
    // *upload was read without its lock, so the state is tested again here; when two receivers
    // finish at about the same time, only one of them sets reached.
    if (job.row.state == models::kPackageJobFinishedAll || !CheckFinishAll(job)) return {};
    job.row.finish_all_at = deps_.clock.Now();
    job.row.state = models::kPackageJobFinishedAll;
    if (auto st = SaveJob(job); !st.ok()) return st;
    reached = true;
    return {};
  });
  if (!u.ok()) OSVIK_ERRORF("finish-all check of %s: %s\n", upload->String(), u.message());
  if (reached) NotifyFinishAll(*upload);
}

void PackageJobManage::OnFileJobReset(const FileJob& fj) {
  if (fj.row.package_id.empty()) return;
  std::optional<PackageJob> left;
  auto s = SafeDo(fj.row.user_id, fj.row.package_id, fj.row.operation, [&](PackageJob& job) -> platform::Status {
    if (!finishedState(job.row.state)) return {};
    const bool was_finished_all = job.IsUpload() && job.row.state == models::kPackageJobFinishedAll;
    job.row.state = models::kPackageJobPartly;
    if (auto st = SaveJob(job); !st.ok()) return st;
    if (was_finished_all) left = job;
    return {};
  });
  logFailure("package job reset of", fj, s);
  if (left) NotifyUnFinishAll(*left);
  // A receiver that must transfer again ends FinishedAll for the package, even when the step above
  // changed nothing. The upload job falls back only to Finished, and its lock is taken after the
  // download job's lock is gone.
  if (fj.row.operation != kOperationDownload) return;
  auto upload = GetUploadPackageJob(fj.row.package_id);
  if (!upload.ok()) return;
  if (leaveFinishedAll(*upload)) NotifyUnFinishAll(*upload);
}

}  // namespace transfer::core
