// Token bucket of a sending WebSocket client: a maximum bit rate becomes a
// byte budget that must cover a whole message before it is written. Not
// locked; the client's bucket lock guards it. Times are millisecond clock
// values passed in by the caller.
#pragma once

#include <cstdint>

namespace kesto::ws {

struct TokenBucket {
  uint64_t rate;        // bits/s; 0 = no limit
  uint32_t lastUpdate;  // ms of the last update; 0 = the clock has not started
  int64_t tokens;       // bytes that may be written now
  int64_t capacity;     // bytes of five seconds at the rate
};

void token_bucket_init(TokenBucket* bucket);
// Sets the rate and the capacity (rate * 5 / 8, but never below one full
// message of 65,540 bytes, so that low limits still let messages through);
// the tokens stay. Null passes.
void token_bucket_set_bitrate(TokenBucket* bucket, uint64_t bitsPerSecond);
// Refills rate * (now - last) / 8000 bytes when the rate is set, the clock
// has started, now is after the last update and the tokens are below the
// capacity (not clipped: one refill may pass it). The last update becomes
// now in every case; the first update only starts the clock. -1 for null.
int token_bucket_update(TokenBucket* bucket, uint32_t nowMs);
// Takes n bytes: -1 for null or n <= 0; n with rate 0 (nothing counted);
// 0 (nothing taken) when fewer than n tokens remain; else n.
int64_t token_bucket_consume(TokenBucket* bucket, int64_t n);
// As consume, without taking.
int64_t token_bucket_can_consume(const TokenBucket* bucket, int64_t n);

}  // namespace kesto::ws
