// PackageExpiresManage forwarding and notifying; PackageExpiresAt.
#include "transfer/service/core/package_expires.h"

#include "osvik/utils/log/log.h"

namespace transfer::core {

// Forwards scheduler calls to the implementation that was set, and passes expiries on to the hub's
// watchers. Until one is set, Reload reports success and Serve and Stop do nothing.
// PackageExpiresAt uses none of that state: it works from the rows it is given and reads the
// upload job only when none is passed.
platform::Status PackageExpiresManage::Reload() {
  PackageExpiresImplement* impl = impl_.load();
  return impl != nullptr ? impl->Reload() : platform::Status();
}

void PackageExpiresManage::Serve() {
  if (PackageExpiresImplement* impl = impl_.load()) impl->Serve();
}

void PackageExpiresManage::Stop() {
  if (PackageExpiresImplement* impl = impl_.load()) impl->Stop();
}

void PackageExpiresManage::NotifyExpires(const std::string& package_id, const std::string& reason) {
  hub_.Notify(package_id, [&](PackageExpiresWatcher& w) { w.OnPackageExpires(package_id, reason); });
}

int64_t PackageExpiresAt(platform::db::Executor& db, const models::Package& package,
                         const models::PackageJob* upload_job) {
  if (package.expires < 1) return 0;
  models::PackageJob read;
  if (upload_job == nullptr) {
    auto job = models::GetUploadPackageJobUnscoped(db, package.id);
    if (!job.ok()) {
      OSVIK_ERRORF("package(%s) expires at: upload job: %s\n", package.id, job.status());
      return 0;
    }
    read = std::move(*job);
    upload_job = &read;
  }
  // With expires 3600, a job created at 1000 and finished at 5000 gives 8600 in a finished state,
  // but 4600 in any other.
  bool finished =
      upload_job->state == models::kPackageJobFinished || upload_job->state == models::kPackageJobFinishedAll;
  return (finished ? upload_job->finish_at : upload_job->create_at) + package.expires;
}

}  // namespace transfer::core
