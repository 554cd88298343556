// Running our programs as child processes in tests: start one without a
// shell with its output in files, wait a bounded time for it to exit, or
// hold it as a ChildProcess that is killed when dropped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_util {

// Starts argv[0] with `argv` (no shell), in directory `cwd`, with standard
// output and error truncated into `out_file` and `err_file` (one file for
// both when the two names are equal). Returns the child's pid, or -1 when
// it could not be started.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_file,
                   const std::string& err_file);

// Waits up to `limit` for `pid` to exit and returns its exit status; -1 when
// it died of a signal or had to be killed at the deadline (it is reaped).
int WaitExit(pid_t pid, std::chrono::milliseconds limit);

// One started program. Not thread-safe: one test thread drives it.
class ChildProcess {
 public:
  // Starts argv[0] with argv in `cwd`, standard output and error both into
  // `output_file` (truncated). REQUIRES: argv not empty.
  ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, std::string output_file);
  // Kills the process (SIGKILL) when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within `timeout`; -1 when
  // it was killed by a signal; nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // True once `text` appears in the output; false when the process ended or
  // the time-out passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string Output() const;
  // SIGKILL, then reaps the process.
  void Kill();
  // Sends `signal` to the running process (SIGSTOP, SIGCONT, SIGTERM ...);
  // nothing once it has ended.
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  std::string output_file_;
  std::optional<int> status_;
};

}  // namespace testing_util
