// The bound on mail deliveries at once, and the mails that wait for one:
// at most `max_running` deliveries run together; a mail beyond them waits
// in a queue of at most `max_waiting` and is delivered on one of the
// queue's own threads as soon as a delivery ends; only a mail that finds
// the queue full is turned away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace notification {

// Thread-safe.
class DeliveryQueue {
 public:
  // max_running 0: no bound (every mail is delivered by its caller).
  DeliveryQueue(size_t max_running, size_t max_waiting);
  // Delivers every mail still waiting, then joins the queue's threads.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  enum class Admit {
    kRunHere,  // a slot is the caller's: it delivers itself, then calls Done()
    kQueued,   // `delivery` runs on a queue thread once a slot frees
    kFull,     // every slot taken and the queue full: `delivery` is dropped
  };
  // The caller delivers at once only while nothing waits, so mails keep
  // their order.
  [[nodiscard]] Admit Submit(std::function<void()> delivery);
  // Gives back the slot of a kRunHere.
  void Done();

  size_t max_running() const { return max_running_; }
  size_t max_waiting() const { return max_waiting_; }
  // Mails waiting now.
  size_t Waiting() const;

 private:
  void serve();

  const size_t max_running_;
  const size_t max_waiting_;
  mutable platform::Mutex mu_;
  std::condition_variable changed_;  // a slot freed, a mail queued, or stopping
  size_t running_ GUARDED_BY(mu_) = 0;
  std::deque<std::function<void()>> waiting_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);  // at most max_running_
  size_t idle_ GUARDED_BY(mu_) = 0;                   // threads waiting for a mail
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace notification
