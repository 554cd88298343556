// Archive copies made before a package's rows are really deleted: the
// package, its files, package jobs and file jobs (with figures from the file
// jobs' tasks) copied into the four archive tables in one transaction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/models/archives.h"
#include "transfer/models/file_job.h"
#include "transfer/models/task.h"

namespace transfer::core {

// The archive row of a file job, with tasks_count (task rows whose state is
// not 0), the largest non-zero max_bitrate, the smallest non-zero
// min_bitrate and the integer mean of the non-zero avg_bitrate values of
// those rows (each 0 when none), and their distinct non-empty peer addresses
// joined with "," in first-seen order, as many whole ones as fit the column
// (255 characters).
models::FileJobArchive FileJobArchiveOf(const models::FileJob& job, const std::vector<models::Task>& tasks);

// FileJobArchiveOf with the task rows of the job's file, operation and user
// (every state) read on `tx`. A failed read is logged at ERROR and leaves the
// task figures 0 and the addresses empty.
models::FileJobArchive ConvertToFileJobArchive(const models::FileJob& job, platform::db::Executor& tx);

// What ArchivePackage did.
enum class ArchiveResult {
  kCopied,    // the four copies were written
  kExisting,  // an archive_package row of the package was already there: an
              // earlier copy committed, nothing written
};

// The name of a project for the copies; "" when unknown.
using ProjectNameFn = std::function<std::string(const std::string& project_id)>;

// Copies the package row (soft-deleted or not) and every file, package-job
// and file-job row of the package into the archive tables, with the
// project's name (from project_name, when given, asked before the
// transaction; cut to 255 characters) on the package and file copies. All of
// it in one transaction: on any failure nothing is written and the failure
// is returned (ErrNotExist when there is no package row; read and insert
// failures are logged at ERROR).
[[nodiscard]] platform::Result<ArchiveResult> ArchivePackage(platform::db::Db& db, const std::string& package_id,
                                                             const ProjectNameFn& project_name);

}  // namespace transfer::core
