// Start, stop and restart of the test's own redis-server.
#include "testing/e2e/private_redis.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "testing/temp_dir.h"

namespace e2e {
namespace {

// A port the kernel just handed out on 127.0.0.1; 0 when none.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // With sin_port left at zero, bind lets the kernel choose the port and getsockname reads it
  // back. If either call fails, port stays 0, which Start() counts as a failed probe.
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string serverBinary() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/usr/sbin");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string p = d + "/redis-server";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "/usr/bin/redis-server";
}

}  // namespace

platform::Status PrivateRedis::Start() {
  // port_ is set only after a successful start, so a first start that failed probes for new ports,
  // while later starts reuse the old one and strings from Url() stay valid.
  if (port_ != 0) return startOn(port_);
  // Another process may take the port between the probe and the server's
  // bind: try a few.
  platform::Status last(platform::Code::kIo, "no free port");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = freePort();
    // A failed probe uses up an attempt too. If all five fail, the caller gets the initial "no
    // free port" status; otherwise it gets the error of the last startOn().
    if (port == 0) continue;
    last = startOn(port);
    if (last.ok()) {
      port_ = port;
      return last;
    }
  }
  return last;
}

platform::Status PrivateRedis::startOn(int port) {
  // Counts failed attempts as well, so each attempt writes its own log: two failures and a success
  // leave redis-1.log to redis-3.log, and Log() joins them in that order.
  ++runs_;
  const std::string log = dir_ + "/redis-" + std::to_string(runs_) + ".log";
  server_ = std::make_unique<testing_util::ChildProcess>(
      std::vector<std::string>{serverBinary(), "--port", std::to_string(port), "--bind", "127.0.0.1", "--dir", dir_,
                               "--dbfilename", "dump.rdb", "--save", "3600 1 300 100 60 10000", "--appendonly", "no",
                               "--databases", "16", "--daemonize", "no", "--protected-mode", "no"},
      dir_, log);
  // The port being free proves nothing yet; the start counts only once the server prints its ready
  // line. Each attempt may wait 10 s, so a first Start() can take about 50 s.
  if (server_->WaitForOutput("Ready to accept connections", std::chrono::seconds(10))) return {};
  // The output is taken before reset() destroys the child object it is read from.
  const std::string out = server_->Output();
  server_.reset();
  return platform::Status(platform::Code::kIo,
                          "redis-server on port " + std::to_string(port) + " did not start: " + out);
}

platform::Status PrivateRedis::Stop() {
  if (!server_) return {};
  server_->Signal(SIGTERM);
  auto st = server_->WaitExit(std::chrono::seconds(20));
  const std::string out = server_->Output();
  // The child is dropped whatever the outcome, so after an error a second Stop() returns success
  // at once and Start() may be called again.
  server_.reset();
  if (!st) return platform::Status(platform::Code::kTimeout, "redis-server did not stop: " + out);
  if (*st != 0) return platform::Status(platform::Code::kIo, "redis-server stopped with " + std::to_string(*st));
  return {};
}

void PrivateRedis::Kill() { server_.reset(); }

platform::Status PrivateRedis::RestartWithoutData() {
  // Kill() and not Stop(), because a graceful stop would save the data once more. It also has to
  // come before the unlink, or a running server could write a new snapshot after the removal.
  Kill();
  const std::string snapshot = dir_ + "/dump.rdb";
  // ENOENT is fine: the server never saved, so there is nothing to remove.
  if (::unlink(snapshot.c_str()) != 0 && errno != ENOENT) {
    return platform::Status(platform::Code::kIo, "cannot remove " + snapshot + ": " + std::strerror(errno));
  }
  return Start();
}

std::string PrivateRedis::Url(int db) const {
  return "redis://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(db);
}

std::string PrivateRedis::Log() const {
  std::string out;
  for (int n = 1; n <= runs_; ++n) out += testing_util::TempDir::Read(dir_ + "/redis-" + std::to_string(n) + ".log");
  return out;
}

}  // namespace e2e
