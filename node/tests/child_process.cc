// Spawning, watching and ending a child process.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "testing/temp_dir.h"

// Runs a program for a test and captures its output in a file. The constructor spawns it, the two
// waits poll every 10 ms until a deadline, and Kill, which the destructor also calls, ends it.
// They share pid_, which is -1 if nothing was started, and status_, which is set once the child
// has been reaped; from then on the pid is left alone, since the system may reuse it.
extern char** environ;

namespace nodetest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, std::string output_file)
    : output_file_(std::move(output_file)) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Actions run in the order they were added, so a relative output path is opened before the
  // directory changes.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

ChildProcess::~ChildProcess() { Kill(); }

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Output().find(text) != std::string::npos) return true;
    // The child may print the text and exit after the read above, so the file is read once more.
    if (WaitExit(std::chrono::milliseconds(0))) return Output().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::Output() const { return testing_util::TempDir::Read(output_file_); }

void ChildProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = -1;
}

}  // namespace nodetest
