// Building and running the iptables rule of a port.
#include "node/service/firewall.h"

#include <cctype>

#include "osvik/utils/log/log.h"

namespace node::service {
namespace {

// Builds the argument list of one iptables rule and passes it to the command runner. Accept and
// Drop go through PortManage, which checks protocol and chain before RuleArgv puts them into the
// list, and they log a failed status instead of returning it. No record of added rules is kept, so
// a Drop must name the same protocol and port as the Accept it undoes.
bool validChain(std::string_view chain) {
  if (chain.empty() || chain.front() == '-') return false;
  for (char c : chain) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Firewall::RuleArgv(bool open, std::string_view chain, std::string_view protocol,
                                            uint16_t port) const {
  // The two forms differ in one argument only, because iptables finds the rule to delete with -D
  // by matching the specification it was inserted with.
  return {program_,
          open ? "-I" : "-D",
          std::string(chain),
          "-p",
          std::string(protocol),
          "--dport",
          std::to_string(port),
          "-j",
          "ACCEPT"};
}

platform::Status Firewall::PortManage(bool open, std::string_view chain, std::string_view protocol,
                                      uint16_t port) const {
  using platform::Code;
  if (protocol != "tcp" && protocol != "udp") {
    return platform::Status(Code::kInvalid, "invalid protocol " + std::string(protocol));
  }
  if (!validChain(chain)) return platform::Status(Code::kInvalid, "invalid chain " + std::string(chain));
  return runner_->Run(RuleArgv(open, chain, protocol, port));
}

void Firewall::Accept(std::string_view protocol, uint16_t port) const {
  if (auto st = PortManage(true, kInputChain, protocol, port); !st.ok()) {
    OSVIK_ERRORF("Iptables accept %d(%s) failed: %s", port, protocol, st.message());
  }
}

void Firewall::Drop(std::string_view protocol, uint16_t port) const {
  if (auto st = PortManage(false, kInputChain, protocol, port); !st.ok()) {
    OSVIK_ERRORF("Iptables drop %d(%s) failed: %s", port, protocol, st.message());
  }
}

}  // namespace node::service
