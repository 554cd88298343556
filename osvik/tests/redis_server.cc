// PrivateRedis: spawn, wait for PING, stop with SIGTERM.
#include "osvik/tests/redis_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace osvik::testing {
namespace {

// The zeroed sin_port asks the kernel to choose a port, and getsockname reads the choice back. The
// socket is closed so that redis-server can bind the same number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace

// The port is chosen once per object, so a restarted server is reached at the same address by a
// client still running.
PrivateRedis::PrivateRedis() : port_(freePort()) {}

PrivateRedis::~PrivateRedis() { Stop(); }

platform::redis::Options PrivateRedis::Options() const {
  platform::redis::Options o;
  o.host = "127.0.0.1";
  o.port = port_;
  o.connect_timeout = std::chrono::milliseconds(500);
  o.io_timeout = std::chrono::milliseconds(1000);
  return o;
}

bool PrivateRedis::Start() {
  if (pid_ > 0) return true;
  // With "--daemonize no" the server stays our direct child, so pid_ is the process Stop() signals
  // and waits for. An empty "--save" turns snapshots off, leaving the append-only file to carry
  // data over a restart.
  std::vector<std::string> args = {
      "redis-server", "--port",    std::to_string(port_), "--bind", "127.0.0.1", "--dir", dir_.path(),
      "--appendonly", "yes",       "--appendfsync",       "always", "--save",    "",      "--daemonize",
      "no",           "--logfile", dir_.File("redis.log")};
  // These pointers refer into the strings of args, which must stay unchanged until the spawn; the
  // list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto pool = platform::redis::Pool::Create(Options());
    if (pool.ok() && pool->Ping().ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PrivateRedis::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures it has exited before a later Start() reuses its port and
  // directory.
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace osvik::testing
