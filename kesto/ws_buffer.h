// Message buffers of the WebSocket back end and the FIFO queue that holds
// them: one buffer carries one whole message with 16 bytes of headroom in
// front for the WebSocket layer's frame header, so it is written without
// another copy. Nothing here locks; the owners hold the session's locks.
#pragma once

#include <cstdint>

#include "kesto/ws_message.h"

namespace kesto::ws {

inline constexpr int kBufferHeadroom = 16;
inline constexpr int kBufferCapacity = kMaxMessage;  // 65,540

struct MsgBuffer {
  uint8_t storage[kBufferHeadroom + kBufferCapacity + 4];  // 65,560 bytes
  uint8_t* data;                                           // storage + 16: the message
  int32_t length;                                          // bytes of message in use
  MsgBuffer* next;                                         // queue link
};

// A zeroed buffer with length 0, or null when memory is exhausted. Free it
// with buffer_free (or through the queue that owns it).
MsgBuffer* buffer_new();
// Zeroes the buffer and points data 16 bytes into the storage; null passes.
void buffer_init(MsgBuffer* buffer);
// 65,540, or 0 for null.
int buffer_cap(const MsgBuffer* buffer);
// Capacity minus length, or 0 for null.
int buffer_space(const MsgBuffer* buffer);
// Appends count bytes: 0; -1 for a null buffer or bytes or a count of 0 or
// less; -2 when count exceeds the space (nothing appended).
int buffer_input(MsgBuffer* buffer, const void* bytes, int count);
void buffer_free(MsgBuffer* buffer);

// FIFO of buffers with the number of buffers and the sum of their lengths.
// The queue owns what it holds; a popped buffer belongs to the taker.
struct BufferQueue {
  MsgBuffer* head;
  MsgBuffer** tail;  // the last buffer's next link, or &head when empty
  int32_t count;
  int64_t bytes;
};

// An empty queue, or null.
BufferQueue* buffer_queue_new();
// Appends; null arguments pass.
void buffer_queue_push(BufferQueue* queue, MsgBuffer* buffer);
// Removes and returns the head, or null when empty.
MsgBuffer* buffer_queue_pop(BufferQueue* queue);
MsgBuffer* buffer_queue_peek(const BufferQueue* queue);
// 1 for a null or empty queue, else 0.
int buffer_queue_empty(const BufferQueue* queue);
// Frees every buffer still queued, then the queue; null passes.
void buffer_queue_free(BufferQueue* queue);

}  // namespace kesto::ws
