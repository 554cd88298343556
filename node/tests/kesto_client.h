// The client role of the transfer library in tests, through its public
// interface only: one upload or download of one transfer name to a port on
// loopback, as the client application makes it.
#pragma once

#include <cstdint>
#include <string>

#include "kesto/kesto.h"

namespace nodetest {

enum class Auth {
  kGood,  // the auth string of the name
  kBad,   // 40 characters, not the name's
  kNone,  // no auth data
};

struct ClientTransfer {
  int backend = KESTO_BACKEND_UDP;
  uint16_t port = 0;
  std::string dir;   // local directory: the file to send, or where the received one goes
  std::string name;  // the transfer name (a segment id)
  Auth auth = Auth::kGood;
  int max_bitrate = 0;                // client-side cap, bits/s; 0 none
  const IOUtilOps* ops = nullptr;     // local storage in place of the standard one over dir
  std::string source_ip = "0.0.0.0";  // UDP: the address the client's channel is bound to
};

struct ClientResult {
  int result = 0;  // kesto_putFile / kesto_getFile
  SessionStatistics stats{};
};

// Blocks until the transfer has ended.
ClientResult KestoPut(const ClientTransfer& t);
ClientResult KestoGet(const ClientTransfer& t);

// Waits until a listener of the back end holds the port (a task's answer
// does not wait for its listener); false after 5 s.
bool WaitPortHeld(int backend, uint16_t port);

// Writes `size` bytes derived from their offset and `seed` (reads check
// themselves); false on failure.
bool WritePattern(const std::string& path, uint64_t size, uint64_t seed, uint64_t offset = 0);
// The whole content of a file ("" when it cannot be read).
std::string ReadAll(const std::string& path);
bool Exists(const std::string& path);

}  // namespace nodetest
