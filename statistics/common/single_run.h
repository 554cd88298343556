// Keeping one run of the job active: the PID file, checked and written in
// one step under an exclusive lock on the file that is held until the run
// ends, so two runs started at one instant never both pass.
#pragma once

#include <string>

namespace statistics {

class SingleRun {
 public:
  enum class Outcome {
    kOwn,          // this run wrote the file and holds its lock
    kWithoutFile,  // the file could not be opened or written: run without one
    kRefused,      // another run is active; nothing was changed
  };

  // Claims the PID file at `path`. Refused when another process holds the
  // file's lock, or when the file already existed and mirel's ProcExist
  // gives 1 for it (it can be read and does not name an ended process; an
  // empty file counts as a run in progress). Otherwise the file (mode 0644
  // before the umask) gets this process's id in decimal with no line end.
  explicit SingleRun(const std::string& path);
  // Release().
  ~SingleRun();
  SingleRun(const SingleRun&) = delete;
  SingleRun& operator=(const SingleRun&) = delete;

  Outcome outcome() const { return outcome_; }

  // With kOwn: removes the file (a failure is logged at error level), then
  // drops the lock. Otherwise nothing. Idempotent.
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
  Outcome outcome_ = Outcome::kWithoutFile;
};

}  // namespace statistics
