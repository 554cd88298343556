// The CorePort of the transfer program: the transfer core's engines, caches,
// schedulers and log writers behind the interface the routes use.
#pragma once

#include <memory>

#include "transfer/api/app.h"
#include "transfer/api/core_port.h"

namespace transfer::api {

// REQUIRES: `app` is built up to the code name and outlives the result.
std::unique_ptr<CorePort> NewCore(const App& app);

}  // namespace transfer::api
