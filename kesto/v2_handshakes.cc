/*
 * Passes handshake datagrams from the thread that queues them to one worker thread through a fixed
 * ring of preallocated buffers. QueueHandshake copies a datagram in behind the newest entry and
 * wakes the worker; the worker copies the oldest out under the lock and runs the handler with the
 * lock released, so a slow handler does not hold up queuing. StopHandshakes raises a flag under
 * the same lock, joins the worker and frees the ring, so callers must have finished queuing by
 * then.
 */
#include "kesto/v2_handshakes.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace kesto::v2 {

struct Pending {
  std::vector<uint8_t> bytes;
  int len = 0;
  sockaddr_in from{};
  in_addr local{};
};

class HandshakeQueue {
 public:
  Session* listener = nullptr;
  HandshakeHandler handler = nullptr;
  int maxLength = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::vector<Pending> slots;  // a ring of `slots.size()` (lock)
  size_t head = 0;             // lock
  size_t count = 0;            // lock
  bool stopping = false;       // lock
  pthread_t thread{};
};

namespace {

void* answer(void* arg) {
  HandshakeQueue* q = static_cast<HandshakeQueue*>(arg);
  Pending p;
  p.bytes.resize(static_cast<size_t>(q->maxLength));
  for (;;) {
    {
      std::unique_lock<std::mutex> g(q->lock);
      q->wake.wait(g, [q] { return q->stopping || q->count > 0; });
      if (q->stopping) return nullptr;
      Pending& front = q->slots[q->head];
      // Once `count` drops and the lock is released, a new datagram may overwrite this slot, so
      // the handler gets a private copy.
      std::memcpy(p.bytes.data(), front.bytes.data(), static_cast<size_t>(front.len));
      p.len = front.len;
      p.from = front.from;
      p.local = front.local;
      q->head = (q->head + 1) % q->slots.size();
      --q->count;
    }
    q->handler(q->listener, p.bytes.data(), p.len, p.from, p.local);
  }
}

}  // namespace

HandshakeQueue* StartHandshakes(Session* l, HandshakeHandler handler, int capacity, int maxLength) {
  if (capacity <= 0 || maxLength <= 0) return nullptr;
  HandshakeQueue* q = new (std::nothrow) HandshakeQueue;
  if (!q) return nullptr;
  try {
    q->slots.resize(static_cast<size_t>(capacity));
    for (Pending& p : q->slots) p.bytes.resize(static_cast<size_t>(maxLength));
  } catch (const std::bad_alloc&) {
    delete q;
    return nullptr;
  }
  q->listener = l;
  q->handler = handler;
  q->maxLength = maxLength;
  // Started last, because the worker reads `maxLength`, `handler` and `listener` without the lock.
  if (pthread_create(&q->thread, nullptr, answer, q) != 0) {
    delete q;
    return nullptr;
  }
  return q;
}

bool QueueHandshake(HandshakeQueue* q, const uint8_t* d, int len, const sockaddr_in& from, in_addr local) {
  if (len <= 0 || len > q->maxLength) return false;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->stopping || q->count == q->slots.size()) return false;
    // With 4 slots, head 3 and count 2, slots 3 and 0 are taken and the new entry goes to (3 + 2)
    // % 4 = 1.
    Pending& p = q->slots[(q->head + q->count) % q->slots.size()];
    std::memcpy(p.bytes.data(), d, static_cast<size_t>(len));
    p.len = len;
    p.from = from;
    p.local = local;
    ++q->count;
  }
  q->wake.notify_one();
  return true;
}

void StopHandshakes(HandshakeQueue* q) {
  if (!q) return;
  {
    std::lock_guard<std::mutex> g(q->lock);
    q->stopping = true;
  }
  q->wake.notify_one();
  pthread_join(q->thread, nullptr);
  delete q;
}

}  // namespace kesto::v2
