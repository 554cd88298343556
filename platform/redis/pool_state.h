// The shared state behind Pool handles and borrowed Conns: the idle list,
// the open count and the dialling of new hiredis connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/redis/redis.h"

namespace platform::redis::internal {

using Clock = std::chrono::steady_clock;

// The transport failure of a hiredis context as a Status: kTimeout for
// time-outs, kIo for the rest. `where` is "host:port".
platform::Status transportStatus(const redisContext* ctx, const std::string& where);

// Converts a hiredis reply tree.
Reply convertReply(const void* redis_reply);

class PoolState : public std::enable_shared_from_this<PoolState> {
 public:
  explicit PoolState(Options options);
  ~PoolState();
  PoolState(const PoolState&) = delete;
  PoolState& operator=(const PoolState&) = delete;

  // See Pool::Borrow.
  Result<Conn> Borrow();
  // Takes a connection back; closes it when it is not reusable or the idle
  // list is full.
  void Put(redisContext* ctx, bool reusable);

  int OpenCount() const;
  int IdleCount() const;

  const Options options;
  const std::string where;  // "host:port/db", for messages

 private:
  struct Idle {
    redisContext* ctx;
    Clock::time_point since;
  };

  // A new connection: connect, AUTH, SELECT, PING. Caller owns the result.
  Result<redisContext*> dial() const;
  // Whether an idle connection may be handed out: its socket shows nothing
  // unexpected and, once idle long enough, it answers PING.
  bool usable(redisContext* ctx, Clock::time_point since) const;
  Conn wrap(redisContext* ctx);

  mutable platform::Mutex mu_;
  std::condition_variable returned_;
  std::vector<Idle> idle_ GUARDED_BY(mu_);  // oldest first
  int open_ GUARDED_BY(mu_) = 0;            // idle + borrowed + being dialled
};

}  // namespace platform::redis::internal
