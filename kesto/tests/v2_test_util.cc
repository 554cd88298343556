// Failing storage wrapper and the in-process test server.
#include "v2_test_util.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kesto_test {

// Wraps the inner storage's handle. `pos` shadows the file offset because a plain write passes
// none, yet the limit check needs to know where it would end. Side files are marked at open, and
// the limit and the throttle skip them.
struct FailingStorage::Handle {
  void* inner;
  bool side;
  int64_t pos;
};

namespace {
FailingStorage* self(void* p) { return static_cast<FailingStorage*>(p); }
}  // namespace

FailingStorage::FailingStorage(const IOUtilOps* inner, int64_t limit) : inner_(*inner), limit_(limit) {
  // The table hands `this` back as the last argument of each callback, so the object must stay at
  // its address while a session uses the table.
  ops_ = IOUtilOps{create, remove, stat, open, close, read, write, seek, readAt, writeAt, this};
}

int FailingStorage::create(const char* name, int64_t size, int flags, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  return i.Create(name, size, flags, i.pPrivData);
}
int FailingStorage::remove(const char* name, int flags, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  return i.Delete(name, flags, i.pPrivData);
}
int FailingStorage::stat(const char* name, int flags, int64_t* size, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  int r = i.Stat(name, flags, size, i.pPrivData);
  // Only a successful stat of a main file is inflated by `extra_`; side files report their real
  // size.
  if (r >= 0 && !(flags & KESTO_IO_SIDE_FILE)) *size += self(p)->extra_;
  return r;
}
void* FailingStorage::open(const char* name, int flags, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  void* h = i.Open(name, flags, i.pPrivData);
  if (!h) return nullptr;
  // The wrapper exists only for a successful open, and close() frees it whatever the inner close
  // returns.
  return new Handle{h, (flags & KESTO_IO_SIDE_FILE) != 0, 0};
}
int FailingStorage::close(void* h, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  Handle* w = static_cast<Handle*>(h);
  int r = i.Close(w->inner, i.pPrivData);
  delete w;
  return r;
}
int FailingStorage::read(void* h, void* buf, int len, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  Handle* w = static_cast<Handle*>(h);
  int r = i.Read(w->inner, buf, len, i.pPrivData);
  if (r > 0) w->pos += r;
  return r;
}
void FailingStorage::throttle(const Handle* w, int len) const {
  if (w->side || bytesPerSecond_ <= 0 || len <= 0) return;
  // Widening to 64 bits comes first, as 65536 * 1000000 would overflow an int. At 1048576 bytes/s,
  // a 65536-byte write sleeps 62500 microseconds.
  std::this_thread::sleep_for(std::chrono::microseconds(int64_t{len} * 1000000 / bytesPerSecond_));
}

int FailingStorage::write(void* h, const void* buf, int len, void* p) {
  FailingStorage* s = self(p);
  Handle* w = static_cast<Handle*>(h);
  s->throttle(w, len);
  // A write that would cross the limit fails whole, with nothing passed to the inner storage and
  // `pos` unmoved. With a limit of 1000 and `pos` at 900, 100 bytes pass and 101 fail. The
  // throttle has run by then, so failed writes take their time too.
  if (!w->side && w->pos + len > s->limit_) {
    s->failures_.fetch_add(1);
    return -1;
  }
  int r = s->inner_.Write(w->inner, buf, len, s->inner_.pPrivData);
  if (r > 0) w->pos += r;
  return r;
}
int FailingStorage::seek(void* h, int64_t off, int whence, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  Handle* w = static_cast<Handle*>(h);
  int r = i.Seek(w->inner, off, whence, i.pPrivData);
  if (r == 0) w->pos = off;
  return r;
}
int FailingStorage::readAt(void* h, int64_t off, void* buf, int len, void* p) {
  const IOUtilOps& i = self(p)->inner_;
  Handle* w = static_cast<Handle*>(h);
  int r = i.ReadAt(w->inner, off, buf, len, i.pPrivData);
  if (r >= 0) w->pos = off + r;
  return r;
}
int FailingStorage::writeAt(void* h, int64_t off, const void* buf, int len, void* p) {
  FailingStorage* s = self(p);
  Handle* w = static_cast<Handle*>(h);
  s->throttle(w, len);
  // The same limit as in write(), measured from the caller's offset instead of the tracked one.
  if (!w->side && off + len > s->limit_) {
    s->failures_.fetch_add(1);
    return -1;
  }
  int r = s->inner_.WriteAt(w->inner, off, buf, len, s->inner_.pPrivData);
  if (r >= 0) w->pos = off + r;
  return r;
}

namespace {

int authorize(KestoHandle h, const void* data, int len) {
  char name[256] = {};
  // A session whose name cannot be read is refused before its auth data is looked at. Passing one
  // byte less than the zeroed buffer keeps the name terminated.
  if (kesto_getName(h, name, sizeof name - 1) != 0) return KESTO_ERR_UNAUTHORIZED;
  return kesto_check_auth(name, data, len);
}

// Binding to port 0 lets the kernel pick a free UDP port, which getsockname reads back. The socket
// is closed before returning, so another process can take the port in between.
uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TestServer::TestServer(const IOUtilOps* ops, Config config) : config_(config) {
  listener_ = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP);
  kesto_setCallbacks(listener_, ops);
  kesto_setOpt(listener_, KESTO_OPT_ENCRYPTION, &config_.encryption, sizeof(int));
  if (config_.maxBitrate > 0) {
    kesto_setOpt(listener_, KESTO_OPT_MAX_BITRATE, &config_.maxBitrate, sizeof(int));
  }
  // A test's own callback wins over the built-in `authorize`; with neither set, the option is left
  // alone.
  if (config_.authorize) {
    kesto_setOpt(listener_, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(config_.authorize), 0);
  } else if (config_.checkAuth) {
    kesto_setOpt(listener_, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(&authorize), 0);
  }
  // Each try asks for a new port, since the last one may have been taken after freePort() released
  // it.
  for (int tries = 0; tries < 20; ++tries) {
    port_ = freePort();
    if (kesto_bind(listener_, config_.bindIp, port_) == 0) break;
  }
  kesto_listen(listener_, config_.maxSessions);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
  stop_.store(true);
  // The acceptor goes first: it alone adds to `workers_`, so the list is stable once it has ended.
  // Joining the workers waits for their sessions to finish, and the listener is closed after all
  // of them.
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  kesto_close(listener_);
}

void TestServer::acceptLoop() {
  while (!stop_.load()) {
    // With accepting switched off, the loop only polls the flag every 20 ms, so a test can leave
    // connections pending and `stop_` is still noticed.
    if (!config_.accept) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    KestoHandle h = kesto_accept(listener_, 50000);
    if (!h) continue;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Listed before its worker starts, so that serve() is sure to find the handle when it
      // removes it.
      running_.push_back(h);
    }
    workers_.emplace_back([this, h] { serve(h); });
  }
}

void TestServer::serve(KestoHandle h) {
  ServedSession s;
  char name[256] = {};
  kesto_getName(h, name, sizeof name - 1);
  s.name = name;
  // Blocks until the session ends; the error and statistics are read after it and before the
  // close, while the handle is still valid.
  s.wait = kesto_wait(h);
  s.error = kesto_getLastError(h);
  kesto_getOpt(h, KESTO_OPT_STATISTICS, &s.stats, sizeof s.stats);
  {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < running_.size(); ++i) {
      // Unlisted before the close, so Running() does not hand out a handle that is already closed.
      if (running_[i] == h) running_.erase(running_.begin() + static_cast<long>(i));
    }
  }
  kesto_close(h);
  std::lock_guard<std::mutex> g(mu_);
  // Recorded last, so a session seen through WaitSessions() has already been closed.
  done_.push_back(s);
  cv_.notify_all();
}

std::vector<ServedSession> TestServer::WaitSessions(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> g(mu_);
  // The predicate also counts sessions that finished before the call. On timeout the result may
  // hold fewer than `n` sessions, so callers must check its size.
  cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done_.size() >= n; });
  return done_;
}

std::vector<KestoHandle> TestServer::Running() {
  std::lock_guard<std::mutex> g(mu_);
  return running_;
}

KestoHandle OpenClient(const IOUtilOps* ops, int channels, int enc, const std::string& authName) {
  KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_UDP);
  kesto_setCallbacks(h, ops);
  kesto_setOpt(h, KESTO_OPT_ENCRYPTION, &enc, sizeof enc);
  // One loopback bind per channel, each on a port the system picks.
  for (int i = 0; i < channels; ++i) kesto_bind(h, "127.0.0.1", 0);
  if (!authName.empty()) {
    KestoAuthData a{};
    kesto_gen_auth(authName.c_str(), reinterpret_cast<char*>(a.data));
    a.len = 40;
    kesto_setOpt(h, KESTO_OPT_AUTH_DATA, &a, sizeof a);
  }
  return h;
}

IOUtilOps* DirStorage(const std::string& dir) {
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
  return std_storage_new(&info);
}

// Fills the string from a xorshift generator, keeping the low byte of each state. The same seed
// gives the same bytes on each run, and a shorter pattern is a prefix of a longer one.
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u ^ static_cast<uint32_t>(seed);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

}  // namespace kesto_test
