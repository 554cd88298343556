// The one operation that deletes a package, as the package-job engine
// reaches it when a package expires. The deletion itself (soft delete, zone
// requests, cache clearing, notifications) implements this.
#pragma once

#include <string>

#include "platform/base/result.h"

namespace transfer::core {

class PackageDeleter {
 public:
  virtual ~PackageDeleter() = default;
  // Deletes the package; `by` ends up as its deleted_by (a user id,
  // "admin", "expires" or "expires_after_download"). It takes the upload
  // job's package-job lock, so callers must not hold it.
  [[nodiscard]] virtual platform::Status PackageDelete(const std::string& package_id, const std::string& by) = 0;
};

}  // namespace transfer::core
