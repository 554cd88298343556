// Message buffers and their queue.
#include "kesto/ws_buffer.h"

#include <cstdlib>
#include <cstring>

namespace kesto::ws {

// Allocates message buffers and links them into a queue without copying them. A push hands the
// buffer to the queue and a pop hands it back.
MsgBuffer* buffer_new() {
  MsgBuffer* b = static_cast<MsgBuffer*>(std::calloc(1, sizeof(MsgBuffer)));
  if (b) b->data = b->storage + kBufferHeadroom;
  return b;
}

void buffer_init(MsgBuffer* b) {
  if (!b) return;
  std::memset(b, 0, sizeof *b);
  // The memset also cleared this pointer, so it has to be set again.
  b->data = b->storage + kBufferHeadroom;
}

int buffer_cap(const MsgBuffer* b) { return b ? kBufferCapacity : 0; }

int buffer_space(const MsgBuffer* b) { return b ? kBufferCapacity - b->length : 0; }

int buffer_input(MsgBuffer* b, const void* bytes, int count) {
  if (!b || !bytes || count <= 0) return -1;
  if (count > buffer_space(b)) return -2;
  std::memcpy(b->data + b->length, bytes, count);
  b->length += count;
  return 0;
}

void buffer_free(MsgBuffer* b) { std::free(b); }

BufferQueue* buffer_queue_new() {
  BufferQueue* q = static_cast<BufferQueue*>(std::calloc(1, sizeof(BufferQueue)));
  // With tail at the head link, the first push needs no special case.
  if (q) q->tail = &q->head;
  return q;
}

void buffer_queue_push(BufferQueue* q, MsgBuffer* b) {
  if (!q || !b) return;
  b->next = nullptr;
  *q->tail = b;
  q->tail = &b->next;
  q->count += 1;
  // The length counted here is subtracted again in pop, so it must not change while the buffer is
  // queued.
  q->bytes += b->length;
}

MsgBuffer* buffer_queue_pop(BufferQueue* q) {
  if (!q || !q->head) return nullptr;
  MsgBuffer* b = q->head;
  q->head = b->next;
  // The tail pointed into the buffer just removed and must return to the head link.
  if (!q->head) q->tail = &q->head;
  b->next = nullptr;
  q->count -= 1;
  q->bytes -= b->length;
  return b;
}

MsgBuffer* buffer_queue_peek(const BufferQueue* q) { return q ? q->head : nullptr; }

int buffer_queue_empty(const BufferQueue* q) { return (!q || !q->head) ? 1 : 0; }

void buffer_queue_free(BufferQueue* q) {
  if (!q) return;
  while (MsgBuffer* b = buffer_queue_pop(q)) buffer_free(b);
  std::free(q);
}

}  // namespace kesto::ws
