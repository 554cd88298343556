// Running outside programs (the firewall tool, the cache deletion script)
// directly from an argument vector: no shell ever reads the arguments.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace node::service {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv[0] (searched on PATH when it has no "/") with argv[1..] and
  // waits for it. Ok for exit status 0; kIo when it cannot be started,
  // "exit status N" for another status, "signal N" when killed.
  // REQUIRES: argv not empty. Thread-safe.
  [[nodiscard]] virtual platform::Status Run(const std::vector<std::string>& argv) = 0;
};

// The runner of the host: posix_spawnp, then waitpid. The child gets the
// node's environment and standard streams.
class SpawnRunner final : public CommandRunner {
 public:
  platform::Status Run(const std::vector<std::string>& argv) override;
};

}  // namespace node::service
