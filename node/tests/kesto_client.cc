// One client transfer through the library's public calls.
#include "kesto_client.h"

#include "node/service/ports.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace nodetest {
namespace {

// Runs one put or get on a fresh client handle and returns the library's result with its
// statistics. A failed setup gives -1.
ClientResult transfer(const ClientTransfer& t, bool put) {
  ClientResult out;
  IOUtilOps* own = nullptr;
  // Storage is created here only when the caller brings none. Only own is freed at the end; the
  // caller's ops stay the caller's.
  if (t.ops == nullptr) {
    StdStorageInfo info{};
    std::snprintf(info.path, sizeof info.path, "%s", t.dir.c_str());
    own = std_storage_new(&info);
  }
  const IOUtilOps* ops = t.ops ? t.ops : own;
  KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, static_cast<KESTO_BACKEND_TYPE>(t.backend));
  if (ops == nullptr || h == nullptr) {
    out.result = -1;
    if (h) kesto_close(h);
    std_storage_free(own);
    return out;
  }
  (void)kesto_setCallbacks(h, ops);
  if (t.backend == KESTO_BACKEND_UDP) (void)kesto_bind(h, t.source_ip.c_str(), 0);
  if (t.max_bitrate > 0) {
    int rate = t.max_bitrate;
    (void)kesto_setOpt(h, KESTO_OPT_MAX_BITRATE, &rate, sizeof rate);
  }
  if (t.auth != Auth::kNone) {
    KestoAuthData auth{};
    // Room for 40 characters and a terminator; only the 40 characters are sent.
    char text[41] = {};
    kesto_gen_auth(t.name.c_str(), text);
    // Changing the first character always yields a different text of the same length, so a bad
    // value differs in content, not in form.
    if (t.auth == Auth::kBad) text[0] = text[0] == 'a' ? 'b' : 'a';
    std::memcpy(auth.data, text, 40);
    auth.len = 40;
    (void)kesto_setOpt(h, KESTO_OPT_AUTH_DATA, &auth, sizeof auth);
  }
  out.result = put ? kesto_putFile(h, "127.0.0.1", t.port, t.name.c_str(), 0, 0)
                   : kesto_getFile(h, "127.0.0.1", t.port, t.name.c_str(), 0, 0);
  (void)kesto_getOpt(h, KESTO_OPT_STATISTICS, &out.stats, sizeof out.stats);
  // The handle was given ops, so it is closed before the storage behind them is freed.
  kesto_close(h);
  std_storage_free(own);
  return out;
}

// Each xor-shift and odd multiplication is reversible modulo 2^64, so different inputs never give
// the same word.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

}  // namespace

bool WaitPortHeld(int backend, uint16_t port) {
  node::service::PortCheckByListen check;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);  // a loaded CI host
  // IsValid turns false once someone else holds the port, which ends the wait.
  while (check.IsValid(backend == KESTO_BACKEND_WS ? "tcp" : "udp", port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ClientResult KestoPut(const ClientTransfer& t) { return transfer(t, true); }
ClientResult KestoGet(const ClientTransfer& t) { return transfer(t, false); }

// Bytes depend on seed and absolute position, so a file written with an offset equals that slice
// of the longer pattern.
bool WritePattern(const std::string& path, uint64_t size, uint64_t seed, uint64_t offset) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 16);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    for (size_t i = 0; i < n; ++i) {
      const uint64_t pos = offset + done + i;
      // Each mixed word supplies eight bytes, lowest first: position 10 takes word 1 shifted right
      // by 16.
      buf[i] = static_cast<char>(mix(seed ^ (pos / 8)) >> ((pos % 8) * 8));
    }
    f.write(buf.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(f.flush());
}

// A file that cannot be opened reads as an empty string, just like an empty one; use Exists to
// tell them apart.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace nodetest
