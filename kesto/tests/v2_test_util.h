// Test helpers of the UDP back end: a storage wrapper whose data writes
// fail past a given file offset, and an in-process server (listener on a
// loopback port, one thread per accepted session) with its session results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesto/kesto.h"

namespace kesto_test {

// Wraps a callback set: Write and WriteAt of transfer files (not side
// files) fail once they would reach at or beyond `limit` bytes (and may be
// slowed); everything
// else goes to the wrapped set. The wrapped set must outlive this one.
class FailingStorage {
 public:
  FailingStorage(const IOUtilOps* inner, int64_t limit);
  const IOUtilOps* ops() const { return &ops_; }
  int failures() const { return failures_.load(); }
  // Stat reports `extra` bytes more than the file holds (reads then come
  // back short at its end).
  void OverstateSize(int64_t extra) { extra_ = extra; }
  // Data writes take as long as `bytesPerSecond` allows for their length (a
  // slow disk; the write-behind queue then lags behind the blocks received).
  // By length rather than per call, so that how the buffer happens to cut
  // its writes does not change how long the disk takes. Set before use.
  void LimitWriteRate(int64_t bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }

 private:
  struct Handle;
  static int create(const char* name, int64_t size, int flags, void* p);
  static int remove(const char* name, int flags, void* p);
  static int stat(const char* name, int flags, int64_t* size, void* p);
  static void* open(const char* name, int flags, void* p);
  static int close(void* h, void* p);
  static int read(void* h, void* buf, int len, void* p);
  static int write(void* h, const void* buf, int len, void* p);
  static int seek(void* h, int64_t off, int whence, void* p);
  static int readAt(void* h, int64_t off, void* buf, int len, void* p);
  static int writeAt(void* h, int64_t off, const void* buf, int len, void* p);

  IOUtilOps inner_;
  IOUtilOps ops_;
  int64_t limit_;
  int64_t extra_ = 0;
  int64_t bytesPerSecond_ = 0;
  void throttle(const Handle* w, int len) const;
  std::atomic<int> failures_{0};
};

// Result of one accepted session.
struct ServedSession {
  std::string name;
  int wait = 0;   // kesto_wait
  int error = 0;  // kesto_getLastError
  SessionStatistics stats{};
};

// A listener on 127.0.0.1 (or Config::bindIp) serving `ops`; each accepted
// session is waited for in its own thread, then closed. Options apply to
// the listener.
class TestServer {
 public:
  struct Config {
    int encryption = 0;
    int maxSessions = 16;
    bool checkAuth = true;
    bool accept = true;                    // false: sessions stay in the backlog
    int maxBitrate = 0;                    // bits/s, 0 = none
    const char* bindIp = "127.0.0.1";      // the listener's address ("0.0.0.0": every one)
    KestoAuthorizeFn authorize = nullptr;  // set: called instead of the auth check
  };
  TestServer(const IOUtilOps* ops, Config config);
  TestServer(const IOUtilOps* ops) : TestServer(ops, Config{}) {}
  ~TestServer();

  uint16_t port() const { return port_; }
  KestoHandle listener() const { return listener_; }
  // Blocks until n sessions have ended (up to timeoutMs); their results.
  std::vector<ServedSession> WaitSessions(size_t n, int timeoutMs = 60000);
  // The accepted sessions still running (for stop tests).
  std::vector<KestoHandle> Running();

 private:
  void acceptLoop();
  void serve(KestoHandle h);

  Config config_;
  KestoHandle listener_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ServedSession> done_;   // mu_
  std::vector<KestoHandle> running_;  // mu_
  std::vector<std::thread> workers_;  // acceptor thread only
};

// A client handle with `channels` loopback channels, the auth string of
// `name` (unless empty) and encryption type `enc`.
KestoHandle OpenClient(const IOUtilOps* ops, int channels, int enc, const std::string& authName);

// A standard storage set over a directory; free with std_storage_free.
IOUtilOps* DirStorage(const std::string& dir);

// Bytes derived from their offset in a file of `seed`.
std::string Pattern(size_t size, int seed);

}  // namespace kesto_test
