// The package log: a row at each package-job finish, named and inserted
// by the pool.
#include "transfer/service/log/log_package.h"

#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/service/log/insert_row.h"

namespace transfer::logs {

// Logs finished package jobs in two stages: the callback takes the ids, state and finish time from
// the job and offers the row to the pool without waiting, and a pool handler later reads the
// package and its upload job, adds names and inserts. A failed lookup leaves its fields unfilled
// but does not stop the row. Of options only use_manage_rpc is needed, as the time comes from the
// job.
LogPackage::LogPackage(WriterDeps deps, misc::WatcherOptions options, int n)
    : deps_(deps),
      names_(deps, options.use_manage_rpc),
      pool_(n, [this](models::LogPackage row) { return write(std::move(row)); }) {}

LogPackage::~LogPackage() = default;

void LogPackage::OnPackageJobFinish(const core::PackageJob& job) {
  std::optional<models::Package> package = job.package;
  if (!package) {
    if (auto p = models::GetPackageUnscoped(*deps_.db, job.row.package_id); p.ok()) package = std::move(*p);
  }
  models::LogPackage row;
  row.user_id = job.row.user_id;
  row.package_id = job.row.package_id;
  row.operation = job.row.operation;
  row.state = job.row.state;
  // A package that cannot be read still gives a row, with an empty project_id.
  row.project_id = package ? package->project_id : std::string();
  row.operation_at = job.row.finish_at;
  // row is passed without std::move because the error line below still reads its ids.
  if (auto s = pool_.PutNoWait(row); !s.ok()) {
    counters_.Dropped();
    OSVIK_ERRORF("package log of %s/%s dropped: %s\n", row.user_id, row.package_id, s.message());
    return;
  }
  counters_.Queued();
}

platform::Status LogPackage::write(models::LogPackage row) {
  // The package is read here even if the callback had it, so title, size and file count are those
  // at writing time.
  if (auto p = models::GetPackageUnscoped(*deps_.db, row.package_id); p.ok()) {
    row.package_name = p->title;
    row.size = p->size;
    row.file_cnt = p->num_files;
  }
  if (auto up = models::GetUploadPackageJobUnscoped(*deps_.db, row.package_id); up.ok()) {
    row.user_id_upload = up->user_id;
  }
  if (names_.manage_on()) {
    row.user_name = names_.UserName(row.user_id);
    row.user_name_upload = names_.UserName(row.user_id_upload);
    if (auto p = names_.Project(row.project_id)) {
      SetProjectNames(*p, &row.project_name, &row.root_user_id, &row.root_user_name);
    }
  }
  row.user_name_upload = ClipText(row.user_name_upload, 50);
  // Clipping has to follow the lookups above, which set the names.
  ClipNames(row);
  return InsertLogRow(*deps_.db, models::LogPackageTable(), row, "package log", &counters_);
}

}  // namespace transfer::logs
