// The transfer protocol library's version text, "major.minor.patch".
#pragma once

#include <string>

namespace node::service {

// Computed on the first call and kept; thread-safe.
const std::string& KestoVersion();

}  // namespace node::service
