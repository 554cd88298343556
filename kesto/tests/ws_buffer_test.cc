// Message buffers, the buffer queue and the token bucket of the WebSocket
// back end.
#include <gtest/gtest.h>

#include <vector>

#include "kesto/ws_buffer.h"
#include "kesto/ws_token_bucket.h"

namespace kesto::ws {
namespace {

// Catches a capacity that does not fit a header and a 65,536-byte payload,
// or an append that overruns the buffer.
TEST(WsBuffer, InputUpToCapacity) {
  MsgBuffer* b = buffer_new();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->data, b->storage + 16);
  EXPECT_EQ(buffer_cap(b), 65540);
  std::vector<uint8_t> bytes(65540, 7);
  EXPECT_EQ(buffer_input(b, bytes.data(), 4), 0);
  EXPECT_EQ(buffer_input(b, bytes.data(), buffer_space(b)), 0);
  EXPECT_EQ(buffer_space(b), 0);
  EXPECT_EQ(buffer_input(b, bytes.data(), 1), -2);
  EXPECT_EQ(buffer_input(b, nullptr, 1), -1);
  EXPECT_EQ(buffer_input(b, bytes.data(), 0), -1);
  buffer_init(b);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(b->data[0], 0);
  buffer_free(b);
  EXPECT_EQ(buffer_cap(nullptr), 0);
  EXPECT_EQ(buffer_space(nullptr), 0);
}

// Catches a queue whose byte count drifts from its buffers, or whose tail
// link is stale after it ran empty (a later push would be lost).
TEST(WsBuffer, QueueCountsBytesAndStaysLinked) {
  BufferQueue* q = buffer_queue_new();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(buffer_queue_empty(q), 1);
  for (int len : {10, 20, 30}) {
    MsgBuffer* b = buffer_new();
    b->length = len;
    buffer_queue_push(q, b);
  }
  EXPECT_EQ(q->bytes, 60);
  EXPECT_EQ(q->count, 3);
  MsgBuffer* first = buffer_queue_pop(q);
  EXPECT_EQ(first->length, 10);
  EXPECT_EQ(q->bytes, 50);
  buffer_free(first);
  buffer_free(buffer_queue_pop(q));
  buffer_free(buffer_queue_pop(q));
  EXPECT_EQ(buffer_queue_pop(q), nullptr);
  MsgBuffer* again = buffer_new();
  again->length = 5;
  buffer_queue_push(q, again);
  EXPECT_EQ(buffer_queue_peek(q), again);
  EXPECT_EQ(q->bytes, 5);
  buffer_queue_push(q, nullptr);
  buffer_queue_push(nullptr, nullptr);
  EXPECT_EQ(buffer_queue_empty(nullptr), 1);
  buffer_queue_free(q);  // frees `again`
  buffer_queue_free(nullptr);
}

// Catches refills at the wrong rate, a clipped refill, a refill while full,
// a clock that does not start on the first update, and partial takes.
TEST(WsTokenBucket, RefillAndConsumeTable) {
  struct Step {
    const char* what;
    uint64_t rate;    // set before the step when not 0
    int64_t tokens;   // forced before the step when >= 0
    uint32_t now;     // update time, 0 = no update
    int64_t consume;  // bytes to take, 0 = none
    int64_t result;   // consume's result
    int64_t after;    // tokens afterwards
  };
  const Step steps[] = {
      {"first update starts the clock", 8000000, -1, 1000, 0, 0, 0},
      {"100 ms adds 100,000", 0, -1, 1100, 0, 0, 100000},
      {"refill is not clipped", 0, 4990000, 1200, 0, 0, 5090000},
      {"no refill at or above capacity", 0, -1, 1300, 0, 0, 5090000},
      {"take less than one short", 0, 65539, 0, 65540, 0, 65539},
      {"take exactly", 0, 65540, 0, 65540, 65540, 0},
      {"same time adds nothing", 0, 0, 1300, 0, 0, 0},
  };
  TokenBucket b;
  token_bucket_init(&b);
  for (const Step& s : steps) {
    if (s.rate) token_bucket_set_bitrate(&b, s.rate);
    if (s.tokens >= 0) b.tokens = s.tokens;
    if (s.now) {
      ASSERT_EQ(token_bucket_update(&b, s.now), 0) << s.what;
    }
    if (s.consume) {
      EXPECT_EQ(token_bucket_consume(&b, s.consume), s.result) << s.what;
    }
    EXPECT_EQ(b.tokens, s.after) << s.what;
  }
  EXPECT_EQ(b.capacity, 5000000);
  EXPECT_EQ(token_bucket_update(nullptr, 1), -1);
  EXPECT_EQ(token_bucket_consume(&b, 0), -1);
  EXPECT_EQ(token_bucket_consume(nullptr, 5), -1);
}

// Catches a limit of 0 being treated as "nothing may be sent".
TEST(WsTokenBucket, RateZeroAdmitsEverything) {
  TokenBucket b;
  token_bucket_init(&b);
  EXPECT_EQ(token_bucket_can_consume(&b, 1), 1);
  EXPECT_EQ(token_bucket_can_consume(&b, 65540), 65540);
  EXPECT_EQ(token_bucket_consume(&b, 65540), 65540);
  EXPECT_EQ(b.tokens, 0);
}

// Catches a low limit whose five-second capacity is below one message: its
// refills would stop before a whole message is covered and sending would
// stall for ever.
TEST(WsTokenBucket, LowLimitStillAdmitsWholeMessages) {
  TokenBucket b;
  token_bucket_init(&b);
  token_bucket_set_bitrate(&b, 8000);  // 1,000 bytes/s
  EXPECT_EQ(b.capacity, 65540);
  token_bucket_update(&b, 1);
  token_bucket_update(&b, 1 + 66000);
  EXPECT_EQ(token_bucket_can_consume(&b, 65540), 65540);
}

// Catches a refill lost or gone wild when the millisecond clock wraps.
TEST(WsTokenBucket, ClockWrap) {
  TokenBucket b;
  token_bucket_init(&b);
  token_bucket_set_bitrate(&b, 8000000);
  token_bucket_update(&b, 0xFFFFFFF0u);
  token_bucket_update(&b, 0x00000054u);  // 100 ms later
  EXPECT_EQ(b.tokens, 100000);
}

}  // namespace
}  // namespace kesto::ws
