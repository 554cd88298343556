// Helpers of the WebSocket back-end tests: an in-process server on port 0,
// the internal records behind handles, files whose bytes derive from their
// position, and a storage set that delays writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "kesto/kesto.h"
#include "kesto/ws_types.h"

namespace kesto_test {

// The listening port of a started WebSocket server handle.
uint16_t WsListenPort(KestoHandle server);
kesto::ws::WsClient* WsClientOf(KestoHandle accepted);
// Number of sessions an accepted handle groups.
int WsSessionCount(KestoHandle accepted);

// Authorize callback: the peer's auth data must be kesto_gen_auth of the name.
int CheckNameAuth(KestoHandle handle, const void* authData, int authLen);

struct WsServerConfig {
  int encryption = 0;
  int maxBitrate = 0;  // bits/s on the listener
  bool authorize = true;
  KestoAuthorizeFn authorizeFn = nullptr;  // set: called instead of CheckNameAuth
};

// kesto_open (server, WebSocket), callbacks, options, bind 127.0.0.1:0,
// listen. Null on any failure.
KestoHandle StartWsServer(const IOUtilOps* ops, const WsServerConfig& config);

// Writes `size` bytes whose every 8-byte word is a function of its offset
// and the seed.
bool WritePatternFile(const std::string& path, int64_t size, uint64_t seed);
// Offset of the first byte where the files differ (or where one ends), -1
// when they are identical.
int64_t FirstDifference(const std::string& a, const std::string& b);
int64_t FileSize(const std::string& path);

// Standard storage in `dir` whose Write sleeps `delayUs` per call; the set
// and its private data live as long as the object.
class SlowStorage {
 public:
  SlowStorage(const std::string& dir, int delayUs);
  ~SlowStorage();
  SlowStorage(const SlowStorage&) = delete;
  SlowStorage& operator=(const SlowStorage&) = delete;
  const IOUtilOps* ops() const { return &ops_; }
  // While held, every write waits (a disk that stalls); release() lets
  // them go on at the slow rate.
  void hold();
  void release();

 private:
  static int slowWrite(void* handle, const void* buffer, int length, void* priv);
  IOUtilOps* inner_;
  IOUtilOps ops_;
  int delayUs_;
  std::mutex holdLock_;
  std::condition_variable holdCv_;
  bool held_ = false;  // holdLock_
};

// Result line of the peer program.
struct PeerResult {
  int result = 1;  // kesto_putFile / kesto_getFile
  int64_t totalBytes = 0;
  int64_t totalPayload = 0;
  int64_t ms = 0;
  int64_t cpuMs = 0;
  bool ran = false;  // the line was found
};
PeerResult ReadPeerResult(const std::string& path);

}  // namespace kesto_test
