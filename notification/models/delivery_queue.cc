// The bounded delivery queue.
#include "notification/models/delivery_queue.h"

#include <utility>

#include "platform/base/start_thread.h"

namespace notification {

DeliveryQueue::DeliveryQueue(size_t max_running, size_t max_waiting)
    : max_running_(max_running), max_waiting_(max_waiting) {}

DeliveryQueue::~DeliveryQueue() {
  std::vector<std::thread> threads;
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    threads = std::move(threads_);
  }
  changed_.notify_all();
  for (auto& t : threads) t.join();
}

DeliveryQueue::Admit DeliveryQueue::Submit(std::function<void()> delivery) {
  platform::MutexLock lock(mu_);
  if (max_running_ == 0) return Admit::kRunHere;
  if (running_ < max_running_ && waiting_.empty()) {
    ++running_;
    return Admit::kRunHere;
  }
  if (stopping_ || waiting_.size() >= max_waiting_) return Admit::kFull;
  waiting_.push_back(std::move(delivery));
  // A thread for each waiting mail no idle thread will take, up to one per
  // slot; started when first needed, then kept.
  if (threads_.size() < max_running_ && idle_ < waiting_.size()) {
    if (auto thread = platform::StartThread([this] { serve(); }); thread.ok()) {
      threads_.push_back(std::move(thread).value());
    } else if (threads_.empty()) {  // nobody would ever deliver it
      waiting_.pop_back();
      return Admit::kFull;
    }
  }
  changed_.notify_one();
  return Admit::kQueued;
}

void DeliveryQueue::Done() {
  if (max_running_ == 0) return;
  {
    platform::MutexLock lock(mu_);
    --running_;
  }
  changed_.notify_one();
}

size_t DeliveryQueue::Waiting() const {
  platform::MutexLock lock(mu_);
  return waiting_.size();
}

void DeliveryQueue::serve() {
  platform::MutexLock lock(mu_);
  for (;;) {
    ++idle_;
    changed_.wait(lock.native(), [&]() REQUIRES(mu_) {
      return (!waiting_.empty() && running_ < max_running_) || (stopping_ && waiting_.empty());
    });
    --idle_;
    if (waiting_.empty()) return;  // stopping, nothing left
    std::function<void()> delivery = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    delivery();
    lock.lock();
    --running_;
    // The freed slot may be another queue thread's turn.
    changed_.notify_one();
  }
}

}  // namespace notification
