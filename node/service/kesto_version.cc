// The library version, read once.
#include "node/service/kesto_version.h"

#include "kesto/kesto.h"

namespace node::service {

// Formats the numbers once in the initialiser of a function-local static, which C++ runs a single
// time even when first calls coincide.
const std::string& KestoVersion() {
  static const std::string version = [] {
    int major = 0, minor = 0, patch = 0;
    kesto_getVersion(&major, &minor, &patch);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  }();
  return version;
}

}  // namespace node::service
