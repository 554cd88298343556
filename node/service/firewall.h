// The accepting firewall rule of a task port in the host's iptables chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/service/command.h"
#include "platform/base/result.h"

namespace node::service {

// The chain task rules go into.
inline constexpr char kInputChain[] = "INPUT";

class Firewall {
 public:
  // `program` is the iptables program ("iptables", found on PATH).
  explicit Firewall(std::shared_ptr<CommandRunner> runner, std::string program = "iptables")
      : runner_(std::move(runner)), program_(std::move(program)) {}

  // The argument vector of the rule: program, "-I" (open) or "-D" (close),
  // chain, "-p", protocol, "--dport", port, "-j", "ACCEPT".
  std::vector<std::string> RuleArgv(bool open, std::string_view chain, std::string_view protocol, uint16_t port) const;

  // Adds (open) or removes the rule and waits for the program. The failure
  // to start it or its non-zero exit status is the error. kInvalid, with
  // nothing run, for a protocol other than "tcp"/"udp" or a chain name that
  // is empty, starts with "-" or holds other than letters, digits, "_", "-".
  [[nodiscard]] platform::Status PortManage(bool open, std::string_view chain, std::string_view protocol,
                                            uint16_t port) const;

  // What tasks do around their listener: open (Accept) or close (Drop) the
  // rule in kInputChain, logging a failure at level 3 as "Iptables accept
  // %d(%s) failed: %s" / "Iptables drop %d(%s) failed: %s" and going on.
  void Accept(std::string_view protocol, uint16_t port) const;
  void Drop(std::string_view protocol, uint16_t port) const;

 private:
  const std::shared_ptr<CommandRunner> runner_;
  const std::string program_;
};

}  // namespace node::service
