// Storage callbacks over files held in memory, for tests: records every data
// call, can fail chosen calls and can hold writes until released.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesto/kesto.h"

namespace kesto_test {

// Backs the kesto storage callbacks with a map from file name to content, so a test can preload
// files, run a transfer and inspect the result. The static callbacks get the object back through
// the user pointer and funnel reads into readAtPos and writes into writeAtPos, where calls are
// logged and faults injected. One mutex guards the files, the log and the fault settings, which a
// test may change while a transfer runs. A test that holds writes calls Hold, then WaitWrites,
// then Release.
class MemoryStorage {
 public:
  struct Call {
    std::string op;  // Write, WriteAt, Read, ReadAt, Seek
    int64_t offset;  // where the bytes went (file position)
    int length;
    std::thread::id thread;  // the caller's
  };

  // The table carries this as its user pointer, so the object must outlive every use of ops().
  MemoryStorage() { ops_ = IOUtilOps{create, remove, stat, open, close, read, write, seek, readAt, writeAt, this}; }
  const IOUtilOps* ops() const { return &ops_; }

  void Put(const std::string& name, const std::string& content) {
    std::lock_guard<std::mutex> g(mu_);
    files_[name] = content;
  }
  bool Has(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    return files_.count(name) > 0;
  }
  std::string Get(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    // A name not present is added as an empty file, so ask Has first where the difference matters.
    return files_[name];
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  // Data calls (Write, WriteAt) numbered from 1 at or above `n` fail.
  void FailWritesFrom(int n) {
    std::lock_guard<std::mutex> g(mu_);
    failFrom_ = n;
  }
  // Data calls whose bytes would reach past file offset `end` fail (a disk
  // that fills up at `end`); the handle's position stays where it was.
  void FailWritesPast(int64_t end) {
    std::lock_guard<std::mutex> g(mu_);
    failPast_ = end;
  }
  // Data calls from `n` on store and report one byte less than asked.
  void ShortWritesFrom(int n) {
    std::lock_guard<std::mutex> g(mu_);
    shortFrom_ = n;
  }
  void FailClose(bool fail) {
    std::lock_guard<std::mutex> g(mu_);
    failClose_ = fail;
  }
  // Writes wait until Release().
  void Hold() {
    std::lock_guard<std::mutex> g(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until `n` writes are waiting in Hold or done.
  void WaitWrites(int n) {
    std::unique_lock<std::mutex> g(mu_);
    // writes_ rises before a write blocks on held_, so writes still held count here.
    cv_.wait(g, [&] { return writes_ >= n; });
  }

 private:
  // Refers to the file by name, not by pointer: a write after remove creates the entry again. open
  // allocates it and close frees it.
  struct Handle {
    std::string name;
    int64_t pos;
  };

  static MemoryStorage* self(void* p) { return static_cast<MemoryStorage*>(p); }

  static int create(const char* name, int64_t, int, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    // An existing file keeps its content, and the call still succeeds.
    self(p)->files_.try_emplace(name);
    return 0;
  }
  static int remove(const char* name, int, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    return self(p)->files_.erase(name) ? 0 : -1;
  }
  static int stat(const char* name, int, int64_t* size, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    auto it = self(p)->files_.find(name);
    if (it == self(p)->files_.end()) return -1;
    *size = static_cast<int64_t>(it->second.size());
    return 0;
  }
  static void* open(const char* name, int flags, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    auto& files = self(p)->files_;
    int mode = flags & KESTO_IO_MODE_MASK;
    if (mode == KESTO_IO_MODE_WRITE_NEW) {
      files[name].clear();
    } else if (!files.count(name)) {
      return nullptr;
    }
    return new Handle{name, 0};
  }
  static int close(void* h, void* p) {
    // The handle is freed even when FailClose makes the result -1, so the caller must not use it
    // again.
    delete static_cast<Handle*>(h);
    std::lock_guard<std::mutex> g(self(p)->mu_);
    return self(p)->failClose_ ? -1 : 0;
  }
  static int readAtPos(Handle* h, int64_t at, void* buf, int len, const char* op, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    const std::string& f = self(p)->files_[h->name];
    self(p)->calls_.push_back({op, at, len, std::this_thread::get_id()});
    // Reading exactly at the end gives 0 bytes; only an offset beyond it is an error.
    if (at > static_cast<int64_t>(f.size())) return -1;
    // With 10 bytes stored, a read of 5 at offset 8 returns 2.
    int n = static_cast<int>(std::min<int64_t>(len, static_cast<int64_t>(f.size()) - at));
    std::memcpy(buf, f.data() + at, n);
    h->pos = at + n;
    return n;
  }
  static int writeAtPos(Handle* h, int64_t at, const void* buf, int len, const char* op, void* p) {
    std::unique_lock<std::mutex> g(self(p)->mu_);
    MemoryStorage* s = self(p);
    // The number is taken on arrival, before any hold, so the failure thresholds follow arrival
    // order even if held writes resume in another order.
    int number = ++s->writes_;
    // WaitWrites and held writers share cv_, so all must wake and recheck their own condition.
    s->cv_.notify_all();
    s->cv_.wait(g, [s] { return !s->held_; });
    // Logged before the failure checks: failed writes appear too, and a short write shows the
    // length asked for.
    s->calls_.push_back({op, at, len, std::this_thread::get_id()});
    if (s->failFrom_ > 0 && number >= s->failFrom_) return -1;
    // With an end of 100, 10 bytes at 90 succeed, while 10 at 91 fail and store nothing.
    if (s->failPast_ >= 0 && at + len > s->failPast_) return -1;
    if (s->shortFrom_ > 0 && number >= s->shortFrom_ && len > 0) --len;
    std::string& f = s->files_[h->name];
    // A write beyond the end fills the gap with zeros: 3 bytes at 10 in a 4-byte file make it 13
    // long.
    if (static_cast<int64_t>(f.size()) < at + len) f.resize(at + len, '\0');
    std::memcpy(f.data() + at, buf, len);
    // Positioned writes move the handle too, so a later Write continues after them.
    h->pos = at + len;
    return len;
  }
  static int read(void* h, void* buf, int len, void* p) {
    Handle* hd = static_cast<Handle*>(h);
    return readAtPos(hd, hd->pos, buf, len, "Read", p);
  }
  static int write(void* h, const void* buf, int len, void* p) {
    Handle* hd = static_cast<Handle*>(h);
    return writeAtPos(hd, hd->pos, buf, len, "Write", p);
  }
  static int seek(void* h, int64_t off, int, void* p) {
    std::lock_guard<std::mutex> g(self(p)->mu_);
    static_cast<Handle*>(h)->pos = off;
    self(p)->calls_.push_back({"Seek", off, 0, std::this_thread::get_id()});
    return 0;
  }
  static int readAt(void* h, int64_t off, void* buf, int len, void* p) {
    return readAtPos(static_cast<Handle*>(h), off, buf, len, "ReadAt", p);
  }
  static int writeAt(void* h, int64_t off, const void* buf, int len, void* p) {
    return writeAtPos(static_cast<Handle*>(h), off, buf, len, "WriteAt", p);
  }

  IOUtilOps ops_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> files_;
  std::vector<Call> calls_;
  int failFrom_ = 0;
  // Off is -1 because 0 is a usable limit that fails every non-empty write.
  int64_t failPast_ = -1;
  int shortFrom_ = 0;
  bool failClose_ = false;
  bool held_ = false;
  int writes_ = 0;
};

}  // namespace kesto_test
