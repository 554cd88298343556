// A relay on loopback that makes a test client's traffic reach a server
// from another local address (say 127.0.0.2): TCP connections are piped
// through, UDP datagrams go out of one upstream socket per client port, and
// the first datagram of each UDP client is kept (a handshake captured on
// the wire).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace nodetest {

class SourceRelay {
 public:
  enum class Proto { kTcp, kUdp };

  // Listens on 127.0.0.1 at an ephemeral port and forwards to
  // 127.0.0.1:`to` from address `source` (any port).
  SourceRelay(Proto proto, uint16_t to, std::string source);
  ~SourceRelay();
  SourceRelay(const SourceRelay&) = delete;
  SourceRelay& operator=(const SourceRelay&) = delete;

  bool ok() const { return port_ != 0; }
  // Where clients connect or send.
  uint16_t port() const { return port_; }
  // UDP: the first datagram of each client port, in arrival order.
  std::vector<std::string> FirstDatagrams() const;

 private:
  struct Pair {
    int down = -1;         // TCP: the client's connection; UDP: unused
    int up = -1;           // towards the server, bound to `source`
    sockaddr_in client{};  // UDP: the client's address
  };

  int upstream(int type) const;
  void run();
  void onTcpAccept();
  void onUdpFromClient();
  // Moves what is readable on `from` to `to` (TCP); false at end or error.
  static bool pipe(int from, int to);

  const Proto proto_;
  const uint16_t to_;
  const std::string source_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::vector<Pair> pairs_;  // relay thread only
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable platform::Mutex mu_;
  std::vector<std::string> first_ GUARDED_BY(mu_);
};

}  // namespace nodetest
