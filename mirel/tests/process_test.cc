#include "mirel/utils/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace mirel {
namespace {

using testing_util::TempDir;

// The id of a process that has ended (and been reaped).
pid_t endedPid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

TEST(ProcExist, Cases) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    int want;
  };
  const Case cases[] = {
      {"live", std::to_string(getpid()), 1},
      {"empty", "", 1},  // a run that has not written its id yet
      {"text", "not a pid", 1},
      {"ended", std::to_string(endedPid()), 0},  // stale: its run is gone
      {"huge", "99999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcExist(dir.Write(c.name, c.content)), c.want) << c.name;
  }
  EXPECT_EQ(ProcExist(dir.File("missing")), 0);
}

TEST(ProcWritePID, WritesOwnIdWithMode0644) {
  TempDir dir;
  std::string path = dir.File("job.pid");
  mode_t old = umask(0);
  ProcWritePID(path);
  umask(old);
  EXPECT_EQ(TempDir::Read(path), std::to_string(getpid()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A PID file of a live run is kept; one left behind by a killed run is
// replaced, so the job can start again.
TEST(ProcWritePID, KeepsLiveAndRewritesStale) {
  TempDir dir;
  std::string live = dir.Write("live.pid", "1");  // init always runs
  ProcWritePID(live);
  EXPECT_EQ(TempDir::Read(live), "1");

  std::string stale = dir.Write("stale.pid", std::to_string(endedPid()));
  EXPECT_EQ(ProcExist(stale), 0);
  ProcWritePID(stale);
  EXPECT_EQ(TempDir::Read(stale), std::to_string(getpid()));
  EXPECT_EQ(ProcExist(stale), 1);
}

// Runs WaitEndSignal in a child whose `sig` is already pending, and returns
// what the child wrote on standard output and its exit status.
std::pair<std::string, int> waitInChild(int sig, bool second_signal) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t p = fork();
  if (p == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    kill(getpid(), sig);  // pending until WaitEndSignal unblocks it
    WaitEndSignal();
    if (second_signal) {
      kill(getpid(), SIGTERM);  // must not end the process any more
      usleep(50 * 1000);
    }
    _exit(7);
  }
  close(out[1]);
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(p, &status, 0);
  return {text, status};
}

TEST(WaitEndSignal, ReturnsOnSigtermAndSigint) {
  for (auto [sig, name] : {std::pair{SIGTERM, "terminated"}, std::pair{SIGINT, "interrupt"}}) {
    auto [text, status] = waitInChild(sig, false);
    EXPECT_EQ(text, std::string("\n") + name + "\n");
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 7);
  }
}

TEST(WaitEndSignal, LaterSignalsDoNotKill) {
  auto [text, status] = waitInChild(SIGINT, true);
  EXPECT_EQ(text, "\ninterrupt\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace mirel
