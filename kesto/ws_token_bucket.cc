// Token bucket refill and consumption.
#include "kesto/ws_token_bucket.h"

#include "kesto/ws_buffer.h"

namespace kesto::ws {

// Keeps a byte budget for a sender: time passed at the set bit rate adds tokens, and with a rate
// set a message is paid for in full or not at all. Updates must run for tokens to grow, since
// consuming never looks at the clock.
void token_bucket_init(TokenBucket* b) {
  if (b) *b = TokenBucket{};
}

void token_bucket_set_bitrate(TokenBucket* b, uint64_t bps) {
  if (!b) return;
  b->rate = bps;
  int64_t capacity = static_cast<int64_t>(bps * 5 / 8);
  // At 100,000 bits/s five seconds are 62,500 bytes, so the capacity rises to 65,540.
  b->capacity = (bps != 0 && capacity < kBufferCapacity) ? kBufferCapacity : capacity;
}

int token_bucket_update(TokenBucket* b, uint32_t now) {
  if (!b) return -1;
  // Serial comparison: the millisecond clock wraps every 49 days.
  bool later = static_cast<int32_t>(now - b->lastUpdate) > 0;
  if (b->rate != 0 && b->lastUpdate != 0 && later && b->tokens < b->capacity) {
    b->tokens += static_cast<int64_t>(b->rate * (now - b->lastUpdate) / 8000);
  }
  b->lastUpdate = now;
  return 0;
}

int64_t token_bucket_can_consume(const TokenBucket* b, int64_t n) {
  if (!b || n <= 0) return -1;
  if (b->rate == 0) return n;
  return b->tokens < n ? 0 : n;
}

int64_t token_bucket_consume(TokenBucket* b, int64_t n) {
  int64_t r = token_bucket_can_consume(b, n);
  if (r > 0 && b->rate != 0) b->tokens -= n;
  return r;
}

}  // namespace kesto::ws
