// The PID file claim under flock.
#include "statistics/common/single_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mirel/utils/files.h"
#include "mirel/utils/process.h"

namespace statistics {

SingleRun::SingleRun(const std::string& path) : path_(path) {
  // A file unlinked by the run that held it may still be open here; lock
  // again until the locked file is the one at the path.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const bool existed = mirel::FileExist(path);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Unreadable or unwritable: run without a file of our own, unless a
      // readable file says another run is active.
      outcome_ = (existed && mirel::ProcExist(path) == 1) ? Outcome::kRefused : Outcome::kWithoutFile;
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      // An empty file of ours left behind would refuse every later start.
      if (!existed && !held) ::unlink(path.c_str());
      ::close(fd);
      outcome_ = held ? Outcome::kRefused : Outcome::kWithoutFile;
      return;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (existed && mirel::ProcExist(path) == 1) {
      ::close(fd);
      outcome_ = Outcome::kRefused;
      return;
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      ::unlink(path.c_str());  // we hold its lock: no other run's file
      ::close(fd);
      outcome_ = Outcome::kWithoutFile;
      return;
    }
    fd_ = fd;
    outcome_ = Outcome::kOwn;
    return;
  }
  outcome_ = Outcome::kWithoutFile;
}

SingleRun::~SingleRun() { Release(); }

void SingleRun::Release() {
  if (fd_ < 0) return;
  if (mirel::FileIsExist(path_)) mirel::FileDel(path_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace statistics
