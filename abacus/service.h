// The data query service's start-up, run and stop.
#pragma once

namespace abacus {

// Reads --conf-dir (default kDefaultConfDir), starts the service and serves
// until SIGINT or SIGTERM. Returns the exit status: 0 after a signal, once
// the listeners have finished the requests in progress and the pools are
// closed; 1 when the start fails (profile, sections, Redis, listeners);
// 2 for a bad command line.
int RunService(int argc, const char* const* argv);

}  // namespace abacus
