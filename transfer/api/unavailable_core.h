// A CorePort for builds without the transfer core's engines: start-up and
// the routes work, and every call that needs an engine fails with
// "transfer core not available: <call>" (answered as 500/100).
#pragma once

#include <memory>

#include "transfer/api/core_port.h"

namespace transfer::api {

std::unique_ptr<CorePort> NewUnavailableCore();

}  // namespace transfer::api
