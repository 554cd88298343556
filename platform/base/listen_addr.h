// The listen address of a service's HTTP listener, as its profile writes it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/base/result.h"

namespace platform {

// Host and port of "host:port", ":port" (every interface, "0.0.0.0") or
// "[v6]:port". An empty text or a host without a port takes default_port and
// is refused when there is none. kInvalid for anything else, a port that is
// not plain digits or lies outside 0..65535 included.
[[nodiscard]] Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr,
                                                                  std::optional<int> default_port);

}  // namespace platform
