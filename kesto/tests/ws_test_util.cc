// Helpers of the WebSocket back-end tests.
#include "kesto/tests/ws_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kesto/backend.h"

namespace kesto_test {
namespace {

// Every step here can be undone modulo 2^64, so two different inputs never give the same word.
// Pattern files rely on this: no two words of one file are equal, and a block stored at the wrong
// place shows up in FirstDifference.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

kesto::ws::HandleSettings* settingsOf(KestoHandle h) { return static_cast<kesto::ws::HandleSettings*>(h->object); }

}  // namespace

uint16_t WsListenPort(KestoHandle server) {
  auto* s = settingsOf(server);
  std::lock_guard<std::mutex> g(s->settingsLock);
  return static_cast<uint16_t>(s->port);
}

// The downcast is not checked at run time, so the handle must come from kesto_accept; a server
// handle's object is not a client record.
kesto::ws::WsClient* WsClientOf(KestoHandle accepted) {
  return static_cast<kesto::ws::WsClient*>(settingsOf(accepted));
}

int WsSessionCount(KestoHandle accepted) {
  kesto::ws::WsClient* c = WsClientOf(accepted);
  // Held for the whole walk, so the list is read under the lock that guards it.
  std::lock_guard<std::mutex> g(c->sessionLock);
  int n = 0;
  for (auto* s = c->sessionHead; s; s = s->next) ++n;
  return n;
}

int CheckNameAuth(KestoHandle handle, const void* authData, int authLen) {
  char name[4096];
  if (kesto_getName(handle, name, sizeof name) != 0) return KESTO_ERR_INVALID;
  return kesto_check_auth(name, authData, authLen);
}

KestoHandle StartWsServer(const IOUtilOps* ops, const WsServerConfig& config) {
  KestoHandle h = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_WS);
  if (!h) return nullptr;
  int enc = config.encryption;
  int rate = config.maxBitrate;
  // The && chain stops at the first call that fails, and callbacks and options are set before the
  // server listens. The authorize option takes the function pointer itself as its value, not the
  // address of a variable, with 8 as the pointer's size. Port 0 lets the system pick a free port,
  // which WsListenPort reads back.
  bool ok = kesto_setCallbacks(h, ops) == 0 && kesto_setOpt(h, KESTO_OPT_ENCRYPTION, &enc, sizeof enc) == 0 &&
            kesto_setOpt(h, KESTO_OPT_MAX_BITRATE, &rate, sizeof rate) == 0 &&
            (!config.authorize ||
             kesto_setOpt(h, KESTO_OPT_AUTHORIZE,
                          reinterpret_cast<void*>(config.authorizeFn ? config.authorizeFn : &CheckNameAuth), 8) == 0) &&
            kesto_bind(h, "127.0.0.1", 0) == 0 && kesto_listen(h, 5) == 0;
  if (!ok) {
    kesto_close(h);
    return nullptr;
  }
  return h;
}

bool WritePatternFile(const std::string& path, int64_t size, uint64_t seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint64_t> chunk(131072);  // 1 MiB
  for (int64_t pos = 0; pos < size;) {
    // pos / 8 + i is the word's index in the whole file: the second chunk starts at pos 1048576,
    // so its first word has index 131072.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = mix(seed ^ (static_cast<uint64_t>(pos / 8) + i));
    // Cuts the last chunk to size: 123457 bytes are 15432 whole words and one byte of the next.
    size_t n = static_cast<size_t>(std::min<int64_t>(size - pos, 1048576));
    if (std::fwrite(chunk.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    pos += static_cast<int64_t>(n);
  }
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  return std::fclose(f) == 0;
}

int64_t FileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<int64_t>(f.tellg()) : -1;
}

int64_t FirstDifference(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // A file that cannot be opened counts as differing at byte 0, never as identical.
  if (!fa || !fb) return 0;
  std::vector<char> x(1048576), y(1048576);
  int64_t pos = 0;
  for (;;) {
    fa.read(x.data(), static_cast<std::streamsize>(x.size()));
    fb.read(y.data(), static_cast<std::streamsize>(y.size()));
    std::streamsize na = fa.gcount(), nb = fb.gcount();
    std::streamsize n = std::min(na, nb);
    for (std::streamsize i = 0; i < n; ++i) {
      if (x[static_cast<size_t>(i)] != y[static_cast<size_t>(i)]) return pos + i;
    }
    // The common part matched but one file ended first: with 100 and 150 bytes this returns 100.
    if (na != nb) return pos + n;
    // Both files ended together. Sizes that are a multiple of 1 MiB need one more round, which
    // reads 0 bytes from each.
    if (na == 0) return -1;
    pos += na;
  }
}

SlowStorage::SlowStorage(const std::string& dir, int delayUs) : delayUs_(delayUs) {
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
  inner_ = std_storage_new(&info);
  ops_ = *inner_;
  ops_.Write = slowWrite;
  // The callbacks get this pointer back as their last argument, so the object must stay at its
  // address while the set is in use.
  ops_.pPrivData = this;
  // The other callbacks take the inner set's private data.
  ops_.Create = [](const char* n, int64_t s, int f, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Create(n, s, f, self->inner_->pPrivData);
  };
  ops_.Delete = [](const char* n, int f, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Delete(n, f, self->inner_->pPrivData);
  };
  ops_.Stat = [](const char* n, int f, int64_t* s, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Stat(n, f, s, self->inner_->pPrivData);
  };
  ops_.Open = [](const char* n, int f, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Open(n, f, self->inner_->pPrivData);
  };
  ops_.Close = [](void* h, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Close(h, self->inner_->pPrivData);
  };
  ops_.Read = [](void* h, void* b, int l, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Read(h, b, l, self->inner_->pPrivData);
  };
  ops_.Seek = [](void* h, int64_t o, int w, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->Seek(h, o, w, self->inner_->pPrivData);
  };
  ops_.ReadAt = [](void* h, int64_t o, void* b, int l, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->ReadAt(h, o, b, l, self->inner_->pPrivData);
  };
  ops_.WriteAt = [](void* h, int64_t o, const void* b, int l, void* p) {
    auto* self = static_cast<SlowStorage*>(p);
    return self->inner_->WriteAt(h, o, b, l, self->inner_->pPrivData);
  };
}

SlowStorage::~SlowStorage() {
  // Wakes held writers but does not wait for them; transfers using ops() must have ended before
  // inner_ is freed.
  release();
  std_storage_free(inner_);
}

void SlowStorage::hold() {
  std::lock_guard<std::mutex> g(holdLock_);
  held_ = true;
}

void SlowStorage::release() {
  {
    std::lock_guard<std::mutex> g(holdLock_);
    held_ = false;
  }
  holdCv_.notify_all();
}

int SlowStorage::slowWrite(void* handle, const void* buffer, int length, void* priv) {
  auto* self = static_cast<SlowStorage*>(priv);
  {
    std::unique_lock<std::mutex> g(self->holdLock_);
    // The lock is dropped before the sleep, so concurrent writes are delayed side by side and
    // hold() need not wait for them.
    self->holdCv_.wait(g, [self] { return !self->held_; });
  }
  usleep(static_cast<useconds_t>(self->delayUs_));
  return self->inner_->Write(handle, buffer, length, self->inner_->pPrivData);
}

PeerResult ReadPeerResult(const std::string& path) {
  PeerResult r;
  std::ifstream f(path);
  std::string line;
  // A missing file yields the defaults with ran false; if several lines match, the last one wins.
  while (std::getline(f, line)) {
    long long res, bytes, payload, ms, cpu;
    if (std::sscanf(line.c_str(), "result=%lld bytes=%lld payload=%lld ms=%lld cpu_ms=%lld", &res, &bytes, &payload,
                    &ms, &cpu) == 5) {
      r = PeerResult{static_cast<int>(res), bytes, payload, ms, cpu, true};
    }
  }
  return r;
}

}  // namespace kesto_test
