// Spawning a program from an argument vector and waiting for its end.
#include "node/service/command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

// Runs one program to its end and turns the way it ended into a Status. The arguments become a
// null-terminated pointer array, the child is spawned with this process's environment, and the
// calling thread blocks until the child is reaped.
extern char** environ;

namespace node::service {

platform::Status SpawnRunner::Run(const std::vector<std::string>& argv) {
  using platform::Code;
  using platform::Status;
  if (argv.empty()) return Status(Code::kInvalid, "empty command");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer into argv's own strings, so argv must stay unchanged until the spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return Status(Code::kIo, "start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait while the child still runs, so EINTR waits again.
    if (errno != EINTR) return Status(Code::kIo, "wait " + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return Status::Ok();
    return Status(Code::kIo, "exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Status(Code::kIo, "signal " + std::to_string(WTERMSIG(status)));
  return Status(Code::kIo, "unexpected wait status " + std::to_string(status));
}

}  // namespace node::service
