// A private redis-server process for tests that stop and restart Redis
// under a running client: loopback, a free port, append-only file in a
// temporary directory so data survives the restart.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/redis/redis.h"
#include "testing/temp_dir.h"

namespace osvik::testing {

class PrivateRedis {
 public:
  PrivateRedis();   // picks the port; does not start
  ~PrivateRedis();  // stops the server if running

  // Starts redis-server and waits until it answers PING (false on failure).
  bool Start();
  // Stops the server gracefully (SIGTERM; the append-only file is kept).
  void Stop();

  int port() const { return port_; }
  platform::redis::Options Options() const;

 private:
  testing_util::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace osvik::testing
