// Table `package`: a titled set of files one user sends to receivers inside
// a project, and every query on it. Soft deletion is the is_deleted flag;
// each query states its own condition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

struct Package {
  std::string id;
  std::string project_id;
  std::string title;
  std::string notes;
  int num_files = 0;
  uint64_t size = 0;
  uint64_t origin_size = 0;
  int64_t expires = 0;                 // seconds; <= 0 never
  int64_t expires_after_download = 0;  // seconds once every receiver finished; 0 none
  bool is_closed = false;
  bool is_broken = false;
  bool is_deleted = false;
  bool is_content_deleted = false;
  bool is_downloadable = false;
  int64_t downloadable_at = 0;
  std::string deleted_by;
  int64_t deleted_at = 0;
  int64_t real_delete_expires = 0;  // seconds from soft deletion to real deletion
  int64_t create_at = 0;
  int64_t update_at = 0;

  // "<Package(id:%s title:%s num_files:%d size:%d)>"
  std::string String() const;
  // Sets size and writes that column only.
  [[nodiscard]] platform::Status SaveSize(Executor& db, uint64_t size);
  // Sets is_downloadable and downloadable_at = now; writes those two.
  [[nodiscard]] platform::Status SaveDownloadable(Executor& db, bool downloadable, int64_t now = NowUnix());
};

// Not soft-deleted; ErrNotExist otherwise.
[[nodiscard]] platform::Result<Package> GetPackage(Executor& db, const std::string& id);
[[nodiscard]] platform::Result<Package> GetPackageUnscoped(Executor& db, const std::string& id);
[[nodiscard]] platform::Status PackageDelete(Executor& tx, const std::string& id);
// Not deleted and expires > 0; one page when `page` is given (total_num not filled).
[[nodiscard]] platform::Result<std::vector<Package>> GetPackagesWithExpires(Executor& db,
                                                                            const Pagination* page = nullptr);
// Soft-deleted packages; one page when `page` is given.
[[nodiscard]] platform::Result<std::vector<Package>> GetPackagesSoftDeleted(Executor& db,
                                                                            const Pagination* page = nullptr);

}  // namespace transfer::models
