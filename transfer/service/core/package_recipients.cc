// Adding and removing the receivers of a package.
#include <map>
#include <optional>

#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/models/task.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/package_creation.h"

namespace transfer::core {

// Changes who receives a package, where a receiver is a download job row of that user and package.
// PackageModifyRecipients runs the additions, then the removals, and gathers the ids that
// succeeded. It sends notices for those ids, then settles the upload job's finished state under
// that job's lock and sends the notices of that change last. A single id that fails is logged and
// skipped, so one bad receiver does not hold up the others.
platform::Status PackageCreation::addReceiver(const std::string& package_id, const std::string& user_id) {
  auto job = models::GetPackageJob(*deps_.db, user_id, package_id, kOperationDownload);
  if (!job.ok()) {
    // Only a missing row leads to an insert. After any other read failure the row may well exist,
    // so the failure goes back to the caller.
    if (!models::IsNotExist(job.status())) return job.status();
    models::PackageJob down;
    down.id = mirel::GetMongoObjectId();
    down.user_id = user_id;
    down.package_id = package_id;
    down.operation = kOperationDownload;
    return models::PackageJobTable().Insert(*deps_.db, down);
  }
  // A live row is answered with an error, so the caller leaves the id out of its added list and
  // sends no second creation notice.
  if (!job->is_disable) return ErrAlreadyReceiver();
  // A removed receiver comes back as new: state 0, file jobs cleared, and a
  // new creation time for lists ordered by it.
  auto record = package_jobs_->GetPackageJob(user_id, package_id, kOperationDownload);
  if (!record.ok()) return record.status();
  return package_jobs_->ResetJob(*record, /*reset_files=*/true, /*drop_cache=*/true, /*new_create_time=*/true);
}

// Works from the outside in: the job must exist, open tasks are stopped and ended, then the job is
// disabled and the rows of ended tasks go under the job's lock. A failed read of the tasks is only
// logged and the removal goes on.
platform::Status PackageCreation::removeReceiver(const std::string& package_id, const std::string& user_id,
                                                 const std::string& by_user_id) {
  OSVIK_INFOF("[remove receiver], package:%s user:%s, stop tasks\n", package_id, user_id);
  // Not a receiver: nothing of the user's is touched.
  if (auto job = models::GetPackageJob(*deps_.db, user_id, package_id, kOperationDownload); !job.ok()) {
    return job.status();
  }
  models::TaskFilter filter;
  filter.package_id = package_id;
  filter.user_id = user_id;
  filter.operation = kOperationDownload;
  auto tasks = models::GetTasks(*deps_.db, filter);
  if (!tasks.ok()) {
    OSVIK_ERRORF("[remove receiver], package:%s user:%s, read tasks: %s\n", package_id, user_id,
                 tasks.status().message());
  } else {
    // Unended tasks are stopped on their zones and ended here, so their
    // ends reach the logs before the rows go.
    std::map<std::string, std::vector<std::string>> by_zone;
    std::vector<std::string> open;
    for (const auto& t : *tasks) {
      // Open means no finish time and a state of created or running; a task in any other state is
      // left alone even when its finish time is still 0.
      if (t.finish_at != 0 || (t.state != models::kTaskCreated && t.state != models::kTaskRunning)) continue;
      by_zone[t.zone_id].push_back(t.id);
      open.push_back(t.id);
    }
    // One stop call goes out per zone. The ids are moved away here, which is why the loop below
    // works from its own list.
    for (auto& [zone, ids] : by_zone) tasks_->TasksStopAsync(zone, std::move(ids));
    for (const auto& id : open) {
      auto s = tasks_->ForceFinish(id);
      // A task can end by itself between the read above and this call; that answer is as good as
      // success and is not logged.
      if (!s.ok() && !IsTaskFinishedError(s)) {
        OSVIK_ERRORF("[remove receiver], package:%s user:%s, end task %s: %s\n", package_id, user_id, id, s.message());
      }
    }
  }
  return package_jobs_->SafeDo(user_id, package_id, kOperationDownload, [&](PackageJob& job) -> platform::Status {
    if (auto s = job.row.Disable(*deps_.db, by_user_id, deps_.clock.Now()); !s.ok()) {
      OSVIK_ERRORF("%s disable: %s\n", job.String(), s.message());
    }
    // Rows of tasks that have not ended stay until they do.
    auto n = models::TaskTable()
                 .Find()
                 .Eq("user_id", user_id)
                 .Eq("package_id", package_id)
                 .Eq("operation", kOperationDownload)
                 .Where("`task`.`finish_at` IS NOT NULL")
                 .Delete(*deps_.db);
    return n.ok() ? platform::Status() : n.status();
  });
}

platform::Status PackageCreation::PackageModifyRecipients(const PackageJob& upload_job,
                                                          const std::vector<std::string>& add_ids,
                                                          const std::vector<std::string>& remove_ids,
                                                          const std::string& by_user_id) {
  const std::string& package_id = upload_job.row.package_id;
  std::vector<std::string> added, removed;
  for (const auto& id : add_ids) {
    if (auto s = addReceiver(package_id, id); !s.ok()) {
      OSVIK_ERRORF("package(%s) add receiver(%s) failed, %s\n", package_id, id, s.message());
    } else {
      added.push_back(id);
    }
  }
  for (const auto& id : remove_ids) {
    if (auto s = removeReceiver(package_id, id, by_user_id); !s.ok()) {
      OSVIK_ERRORF("package(%s) remove receiver(%s) failed, %s\n", package_id, id, s.message());
    } else {
      removed.push_back(id);
    }
  }
  // Notices wait until both loops are through and cover only ids whose change took effect. Each
  // added receiver gets its own, while the removed ones share a single call.
  for (const auto& id : added) package_jobs_->NotifyCreate(id, package_id, kOperationDownload);
  if (!removed.empty()) package_jobs_->NotifyReceiversRemoved(package_id, removed, by_user_id);

  // Judged on the upload job as read under its lock.
  PackageJob upload = upload_job;
  // These carry copies of the job out of the locked section, so that the notices below are sent
  // after SafeDoRecord has returned.
  std::optional<PackageJob> left, reached;
  auto s = package_jobs_->SafeDoRecord(upload, [&](PackageJob& job) -> platform::Status {
    // A new receiver has not downloaded yet, so the package is no longer finished by all. With A
    // and B done and C added, the state drops from finished-all to finished and the job is kept
    // for the notice.
    if (!added.empty() && job.row.state == models::kPackageJobFinishedAll) {
      job.row.state = models::kPackageJobFinished;
      if (auto st = package_jobs_->SaveJob(job); !st.ok()) return st;
      left = job;
    }
    // Removing the last receiver still downloading can complete the package: with A done and B
    // not, taking B out may leave nobody to wait for. This runs after the step above, so a call
    // that both adds and removes is judged on the state that step left.
    if (!remove_ids.empty() && package_jobs_->CheckFinishAll(job)) {
      job.row.finish_all_at = deps_.clock.Now();
      job.row.state = models::kPackageJobFinishedAll;
      if (auto st = package_jobs_->SaveJob(job); !st.ok()) return st;
      reached = job;
    }
    return {};
  });
  if (!s.ok()) OSVIK_ERRORF("package(%s) receivers changed, upload job not updated: %s\n", package_id, s.message());
  if (left) package_jobs_->NotifyUnFinishAll(*left);
  if (reached) package_jobs_->NotifyFinishAll(*reached);
  return {};
}

}  // namespace transfer::core
