// A program started by a test as a real process: its output goes to a file,
// and the test waits for a line in it or for the exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nodetest {

class ChildProcess {
 public:
  // Starts argv[0] with argv in `cwd`, standard output and error both into
  // `output_file`. REQUIRES: argv not empty.
  ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, std::string output_file);
  // Kills the process when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the process has ended within `timeout`; -1 when
  // it was killed by a signal; nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // True once `text` appears in the output; false when the process ended or
  // the time-out passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string Output() const;
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string output_file_;
  std::optional<int> status_;
};

}  // namespace nodetest
