// An authorize callback for the tests of both back ends that reads the
// address of the handshake being authorised (KESTO_OPT_PEER_ADDR) into
// globals, then checks the auth string of the transfer name.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "kesto/kesto.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace kesto_test {

// Result and text of the last read; the text stays "none" when none was written.
inline std::atomic<int> g_peerResult{1};
inline platform::Mutex g_peerMu;
inline std::string g_peerAddr GUARDED_BY(g_peerMu) = "none";

inline int RecordPeerAddr(KestoHandle h, const void* data, int len) {
  char addr[KESTO_PEER_ADDR_LEN] = "none";
  g_peerResult.store(kesto_getOpt(h, KESTO_OPT_PEER_ADDR, addr, sizeof addr));
  {
    platform::MutexLock lk(g_peerMu);
    g_peerAddr = addr;
  }
  char name[4096] = {};
  if (kesto_getName(h, name, sizeof name - 1) != 0) return KESTO_ERR_UNAUTHORIZED;
  return kesto_check_auth(name, data, len);
}

inline std::string PeerAddr() {
  platform::MutexLock lk(g_peerMu);
  return g_peerAddr;
}

}  // namespace kesto_test
