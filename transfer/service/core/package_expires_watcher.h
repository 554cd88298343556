// What the package-expiry hub tells its watchers: a package fell due, for
// the reason "expires" or "expires_after_download".
#pragma once

#include <string>

namespace transfer::core {

class PackageExpiresWatcher {
 public:
  virtual ~PackageExpiresWatcher() = default;
  virtual void OnPackageExpires(const std::string& package_id, const std::string& reason) = 0;
};

}  // namespace transfer::core
