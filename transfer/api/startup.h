// Start-up of the transfer program: configuration files, logging, the
// application (settings, Redis, database and tables, management client,
// listeners, the core with its watchers), then the schedulers and the two
// HTTP listeners until SIGTERM or SIGINT, or until one of them fails.
#pragma once

#include <functional>
#include <memory>

#include "transfer/api/app.h"
#include "transfer/api/core_port.h"

namespace transfer::api {

// Makes the transfer core over the built application (its Redis pool,
// locks, database, management client and settings). Called once, after the
// code name is known and before the core is wired.
using CoreFactory = std::function<std::unique_ptr<CorePort>(const App& app)>;

// The whole program; returns its exit status. A configuration or logging
// failure prints its text on standard error and gives 2; a failure while
// building the application is logged at emergency level and gives 1; a
// listener that cannot serve (or stops) is logged at error level and gives 0.
// SIGTERM or SIGINT stops in order within [api] stop_timeout: the listeners
// take no new request and answer those taken, the task reports stored so
// far are applied, the log writers store what they hold and the pools
// close; then 0. A stop that overruns its bound exits with 1 at once.
int Run(int argc, const char* const* argv, const CoreFactory& make_core);

}  // namespace transfer::api
