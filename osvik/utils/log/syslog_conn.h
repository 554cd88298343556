// A connection to a system logger: dials the local logger (/dev/log) or a
// network address, frames each record with priority, time stamp, host and
// tag, and redials once when a send fails.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace osvik::log {

class SyslogConn {
 public:
  // network: "" for the local system logger; otherwise "udp", "tcp"
  // (address host:port), "unixgram" or "unix" (address a socket path).
  // priority: the facility bits (facility << 3); its severity bits are ignored.
  [[nodiscard]] static platform::Result<std::unique_ptr<SyslogConn>> Dial(std::string network, std::string raddr,
                                                                          int priority, std::string tag);
  ~SyslogConn();
  SyslogConn(const SyslogConn&) = delete;
  SyslogConn& operator=(const SyslogConn&) = delete;

  // Sends one record with the given severity (0..7). A failed send is retried
  // once on a new connection; the last error is returned.
  [[nodiscard]] platform::Status Write(int severity, std::string_view msg);

 private:
  SyslogConn(std::string network, std::string raddr, int priority, std::string tag);
  [[nodiscard]] platform::Status connect();
  [[nodiscard]] platform::Status send(int severity, std::string_view msg);

  std::string network_;
  std::string raddr_;
  int facility_;
  std::string tag_;
  std::string host_;
  bool local_;   // local logger: short RFC 3164 header without host
  bool stream_;  // connected socket is a stream: records end in '\n'
  int fd_ = -1;
  std::string frame_;  // reused record buffer
};

}  // namespace osvik::log
