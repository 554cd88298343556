// Process helpers of run-once jobs and services: waiting for the stop
// signal, and the PID file that keeps a second run from starting.
#pragma once

#include <string>

namespace mirel {

// Blocks until the process receives SIGINT or SIGTERM, then writes an empty
// line and the signal's name ("interrupt" or "terminated") on standard
// output and returns. From the first call on, both signals are caught for
// the rest of the process's life, so a second signal does not end the
// process either. Unblocks both signals in the calling thread.
// Called once, by the main thread.
void WaitEndSignal();

// 1 when the PID file exists, can be read, and does not name a process that
// has ended; 0 otherwise. A file that is empty or holds no number counts as
// belonging to a run in progress (1). A file naming an ended process is
// stale (0).
int ProcExist(const std::string& path);

// Unless ProcExist(path) is 1, creates or truncates the file with mode 0644
// (before the umask) and writes this process's id in decimal with no line
// end. Open and write errors are ignored.
void ProcWritePID(const std::string& path);

}  // namespace mirel
