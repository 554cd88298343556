// Table `package_job`: one user's part in one package (the uploader's
// upload job, a download job per receiver), and every query on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

// Package-job states.
inline constexpr int kPackageJobNew = 0;
inline constexpr int kPackageJobRunning = 1;
inline constexpr int kPackageJobFinished = 2;
inline constexpr int kPackageJobPartly = 3;
inline constexpr int kPackageJobFinishedAll = 100;  // upload job: every receiver finished

struct PackageJob {
  std::string id;
  std::string package_id;
  int operation = 0;
  std::string user_id;
  int state = kPackageJobNew;
  bool is_read = false;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int finished_times = 0;
  int64_t finish_all_at = 0;
  bool is_deleted = false;
  int64_t deleted_at = 0;
  bool is_disable = false;  // a NULL column reads as false
  std::string disable_by;
  int64_t disable_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;

  // is_disable = 1, disable_at = now, disable_by = user; writes those three.
  [[nodiscard]] platform::Status Disable(Executor& db, const std::string& user_id, int64_t now = NowUnix());
};

// The query of GetPackageJobs; see package_job.cc for how each field filters.
struct PackageJobFilter {
  std::string user_id{};  // the job's user; also moves the window and "create_at" order to the job
  int64_t beg_time = 0;   // creation-time window, Unix seconds; 0 not given
  int64_t end_time = 0;   // 0: now
  std::string title{};    // substring of the package title ("%" and "_" are wildcards)
  std::string package_id{};
  std::string order_by{};       // a package column (or "create"/"created"), "-" for descending
  int operation = 0;            // 1 or 2; <= 0 both
  uint32_t job_state_mask = 0;  // bit i selects state i (i = 0..3); 0 any state
  std::string project_id{};
  std::optional<bool> is_deleted{};
  std::string omit_delete_by{};  // hides this user's own deletions and removals
  std::optional<bool> is_downloadable{};
};

// Not soft-deleted; ErrNotExist when none.
[[nodiscard]] platform::Result<PackageJob> GetPackageJob(Executor& db, const std::string& user_id,
                                                         const std::string& package_id, int operation);
[[nodiscard]] platform::Result<PackageJob> GetPackageJobUnscoped(Executor& db, const std::string& user_id,
                                                                 const std::string& package_id, int operation);
[[nodiscard]] platform::Result<PackageJob> GetUploadPackageJob(Executor& db, const std::string& package_id);
[[nodiscard]] platform::Result<PackageJob> GetUploadPackageJobUnscoped(Executor& db, const std::string& package_id);
// Download jobs with is_disable = 0 (NULL excluded), soft-deleted included.
[[nodiscard]] platform::Result<std::vector<PackageJob>> GetDownloadPackageJobs(Executor& db,
                                                                               const std::string& package_id);
// Download jobs not finished with is_disable 0 or NULL.
[[nodiscard]] platform::Result<int64_t> CountUnFinishedDownloadPackageJobs(Executor& db, const std::string& package_id);
// The jobs a filter selects (null: every job), joined with their package.
// With `page`, total_num is counted first (0 when the count fails).
[[nodiscard]] platform::Result<std::vector<PackageJob>> GetPackageJobs(Executor& db, const PackageJobFilter* filter,
                                                                       Pagination* page = nullptr);
// The job of the user, package and operation (soft-deleted or not) becomes a
// new one: not deleted, not disabled, no times, state 0; create_at = now with
// new_create_time. is_read and finished_times stay. No row: no change, no error.
[[nodiscard]] platform::Status ResetPackageJob(Executor& tx, const std::string& user_id, const std::string& package_id,
                                               int operation, bool new_create_time, int64_t now = NowUnix());
[[nodiscard]] platform::Status PackageJobsSoftDelete(Executor& tx, const std::string& package_id,
                                                     int64_t now = NowUnix());
[[nodiscard]] platform::Status PackageJobsDelete(Executor& tx, const std::string& package_id);
// Upload jobs in state 100, not deleted, whose package expires after download.
[[nodiscard]] platform::Result<std::vector<PackageJob>> GetUploadPackageJobsForExpiresAfterDownload(
    Executor& db, const Pagination* page = nullptr);

}  // namespace transfer::models
