// Attaching to a TUN device from inside its namespace; link counters over
// rtnetlink.
#include "bench/linkem/tun.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace linkem {
namespace {

using platform::Code;

// Tun::Open moves the calling thread into the named namespace, makes its descriptors there and
// moves back, because a socket or TUN file keeps the namespace it was created in. Between the two
// setns calls errors are collected instead of returned, so a refused call still reaches the switch
// home. KernelTxDropped can then be called from another namespace: it uses the netlink socket and
// interface index that Open stored.
platform::Status ioError(const std::string& what) { return {Code::kIo, what + ": " + std::strerror(errno)}; }

// Closes a descriptor at scope exit unless released.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

platform::Result<Tun> Tun::Open(const Endpoint& where) {
  // The name is appended to /run/netns/, so a slash or a dot entry would lead away from the
  // entries of that directory.
  if (where.netns.find('/') != std::string::npos || where.netns == "." || where.netns == "..")
    return platform::Status(Code::kInvalid, "bad namespace name \"" + where.netns + "\"");
  // IFNAMSIZ counts the terminating NUL; a longer name would be cut by strncpy below and could
  // match a different device.
  if (where.dev.size() >= IFNAMSIZ) return platform::Status(Code::kInvalid, "device name too long: " + where.dev);

  FdGuard home{::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
  if (home.fd < 0) return ioError("open /proc/self/ns/net");
  FdGuard target{::open(("/run/netns/" + where.netns).c_str(), O_RDONLY | O_CLOEXEC)};
  if (target.fd < 0) {
    if (errno == ENOENT) return platform::Status(Code::kNotFound, "no network namespace " + where.netns);
    return ioError("open /run/netns/" + where.netns);
  }
  // CLONE_NEWNET makes the call fail if the file is not a network namespace.
  if (::setns(target.fd, CLONE_NEWNET) != 0) return ioError("setns " + where.netns);

  Tun t;
  t.label_ = where.netns + ":" + where.dev;
  platform::Status failed;
  // Opened only after the switch, since TUNSETIFF looks for the device in the namespace where this
  // file was opened.
  FdGuard tun{::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK)};
  FdGuard nl;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, where.dev.c_str(), IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (tun.fd < 0) {
    failed = ioError("open /dev/net/tun");
  } else if (::ioctl(tun.fd, TUNSETIFF, &ifr) != 0) {
    failed = ioError("TUNSETIFF " + t.label_);
  } else {
    // The interface ioctls need some socket to act on; no traffic goes through this one.
    FdGuard probe{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq q{};
    std::strncpy(q.ifr_name, where.dev.c_str(), IFNAMSIZ - 1);
    if (probe.fd < 0 || ::ioctl(probe.fd, SIOCGIFMTU, &q) != 0) {
      failed = ioError("SIOCGIFMTU " + t.label_);
    } else {
      // ifr_mtu and ifr_ifindex share a union, so the MTU is saved before SIOCGIFINDEX overwrites
      // it.
      t.mtu_ = q.ifr_mtu;
      std::strncpy(q.ifr_name, where.dev.c_str(), IFNAMSIZ - 1);
      if (::ioctl(probe.fd, SIOCGIFINDEX, &q) != 0) failed = ioError("SIOCGIFINDEX " + t.label_);
      t.ifindex_ = q.ifr_ifindex;
    }
    nl.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (failed.ok() && nl.fd < 0) failed = ioError("netlink socket");
  }
  // Back home before anything else, whatever happened above.
  if (::setns(home.fd, CLONE_NEWNET) != 0) return ioError("setns back");
  // The guards still own the descriptors here, so this return closes them.
  if (!failed.ok()) return failed;
  // Lets the recv in KernelTxDropped fail after one second without an answer instead of blocking.
  timeval tv{1, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  t.fd_ = tun.release();
  t.netlink_ = nl.release();
  return t;
}

// The source is left with -1 in both descriptors, so only the new object closes them.
Tun::Tun(Tun&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      netlink_(std::exchange(other.netlink_, -1)),
      ifindex_(other.ifindex_),
      mtu_(other.mtu_),
      label_(std::move(other.label_)) {}

Tun::~Tun() {
  if (fd_ >= 0) ::close(fd_);
  if (netlink_ >= 0) ::close(netlink_);
}

platform::Result<uint64_t> Tun::KernelTxDropped() const {
  struct {
    nlmsghdr nh;
    ifinfomsg ifi;
  } req{};
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  req.nh.nlmsg_type = RTM_GETLINK;
  // Without NLM_F_DUMP the request is for the single link named by ifi_index.
  req.nh.nlmsg_flags = NLM_F_REQUEST;
  req.nh.nlmsg_seq = 1;
  req.ifi.ifi_family = AF_UNSPEC;
  req.ifi.ifi_index = ifindex_;
  if (::send(netlink_, &req, req.nh.nlmsg_len, 0) < 0) return ioError("netlink send");
  alignas(nlmsghdr) char buf[32768];
  ssize_t n = ::recv(netlink_, buf, sizeof buf, 0);
  if (n < 0) return ioError("netlink recv");
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) return platform::Status(Code::kIo, "netlink error for " + label_);
    if (h->nlmsg_type != RTM_NEWLINK) continue;
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    int alen = static_cast<int>(IFLA_PAYLOAD(h));
    for (auto* a = IFLA_RTA(ifi); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
      if (a->rta_type == IFLA_STATS64 && RTA_PAYLOAD(a) >= sizeof(rtnl_link_stats64)) {
        rtnl_link_stats64 s;
        // Netlink aligns attributes to 4 bytes, while this struct holds 64-bit fields, so it is
        // copied out rather than read in place.
        std::memcpy(&s, RTA_DATA(a), sizeof s);
        return static_cast<uint64_t>(s.tx_dropped);
      }
    }
  }
  return platform::Status(Code::kIo, "no link statistics for " + label_);
}

}  // namespace linkem
