// Running our programs as child processes in tests: start one with its
// output in files, and wait a bounded time for it to exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_util {

// Starts argv[0] with `argv` (no shell), in directory `cwd`, with standard
// output and error truncated into `out_file` and `err_file`. Returns the
// child's pid, or -1 when it could not be started.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& out_file, const std::string& err_file);

// Waits up to `limit` for `pid` to exit and returns its exit status; -1 when
// it died of a signal or had to be killed at the deadline (it is reaped).
int WaitExit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testing_util
