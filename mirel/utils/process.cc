// WaitEndSignal through a self-pipe fed by the signal handler; PID files
// that tell a live run from one left behind.
#include "mirel/utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mirel/utils/files.h"

namespace mirel {
namespace {

int g_signal_pipe[2] = {-1, -1};

void onEndSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // Non-blocking: once the one-entry queue holds a signal, later ones drop.
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

bool installEndSignal() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Room for one entry is all the handler ever needs.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  return true;
}

// The process id written in the file, or -1 when it holds none.
long readPid(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  long pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? pid : -1;
}

}  // namespace

void WaitEndSignal() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = installEndSignal(); });
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  unsigned char sig = 0;
  if (ok) {
    // poll, unlike read, is never restarted after a handler: a runtime that
    // runs handlers only once the interrupted call returns (the thread
    // sanitizer does) still gets to write the pipe.
    pollfd p{g_signal_pipe[0], POLLIN, 0};
    while (true) {
      int n = ::poll(&p, 1, -1);
      if (n > 0) {
        ssize_t got = ::read(g_signal_pipe[0], &sig, 1);
        if (got == 1) break;
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
  } else {
    int got = 0;
    sigwait(&set, &got);
    sig = static_cast<unsigned char>(got);
  }
  std::printf("\n%s\n", sig == SIGINT ? "interrupt" : "terminated");
  std::fflush(stdout);
}

int ProcExist(const std::string& path) {
  if (!FileExist(path)) return 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return 0;
  long pid = readPid(text);
  if (pid > 0x7fffffffL) return 0;  // no process can have that id
  if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return 0;
  return 1;
}

void ProcWritePID(const std::string& path) {
  if (ProcExist(path) == 1) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string pid = std::to_string(::getpid());
  [[maybe_unused]] ssize_t n = ::write(fd, pid.data(), pid.size());
  ::close(fd);
}

}  // namespace mirel
