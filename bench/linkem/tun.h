// A TUN device attached by name inside a named network namespace, and the
// kernel's count of packets it dropped because we did not read them in time.
#pragma once

#include <cstdint>
#include <string>

#include "bench/linkem/options.h"
#include "platform/base/result.h"

namespace linkem {

class Tun {
 public:
  // Enters /run/netns/<netns> on the calling thread, attaches to the TUN
  // device <dev> there (IFF_TUN | IFF_NO_PI; a persistent device made with
  // `ip tuntap add mode tun` is reused), reads its MTU, opens a netlink
  // socket in that namespace for the counters, and returns to the original
  // namespace. The descriptor is non-blocking. Fails with kNotFound for a
  // missing namespace and kIo for any refused call (message says which).
  static platform::Result<Tun> Open(const Endpoint& where);

  Tun(Tun&& other) noexcept;
  Tun& operator=(Tun&&) = delete;
  Tun(const Tun&) = delete;
  ~Tun();

  int fd() const { return fd_; }
  int mtu() const { return mtu_; }
  const std::string& label() const { return label_; }  // "netns:dev"

  // The device's tx_dropped: packets the namespace's stack sent to the
  // device that were dropped because its queue to us was full.
  platform::Result<uint64_t> KernelTxDropped() const;

 private:
  Tun() = default;
  int fd_ = -1;
  int netlink_ = -1;
  int ifindex_ = 0;
  int mtu_ = 0;
  std::string label_;
};

}  // namespace linkem
