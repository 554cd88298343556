// The two queues between the use cases and the background worker, exports
// and company deletions, each holding at most `capacity` requests that the
// worker has not taken. A producer that finds its queue full waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "bll/background_requests.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace bll {

inline constexpr size_t kWorkQueueCapacity = 50;

using WorkItem = std::variant<ExportRequest, DeleteRequest>;

// Thread-safe for any number of producers and consumers.
class WorkQueues {
 public:
  explicit WorkQueues(size_t capacity = kWorkQueueCapacity) : capacity_(capacity) {}
  WorkQueues(const WorkQueues&) = delete;
  WorkQueues& operator=(const WorkQueues&) = delete;

  // Queue a request, waiting while its queue is full. False once Close()
  // was called, before or during the wait: the request was not queued.
  [[nodiscard]] bool PushExport(ExportRequest request);
  [[nodiscard]] bool PushDelete(DeleteRequest request);

  // Waits until either queue holds a request and takes it; when both hold
  // one, the queues take turns, so neither starves the other. nullopt once
  // Close() was called (requests still queued stay for TakeRemaining).
  std::optional<WorkItem> Take();

  // Wakes every waiter; later pushes fail and Take returns nullopt.
  void Close();
  // After Close: the requests never taken, exports first.
  std::vector<WorkItem> TakeRemaining();

  size_t DeletionsQueued() const;

 private:
  template <class T>
  bool push(T request);
  // The queue a request of its type waits in.
  std::deque<ExportRequest>& queueOf(const ExportRequest&) REQUIRES(mu_) { return exports_; }
  std::deque<DeleteRequest>& queueOf(const DeleteRequest&) REQUIRES(mu_) { return deletes_; }

  const size_t capacity_;
  mutable platform::Mutex mu_;
  std::condition_variable not_full_;   // a request was taken, or closed
  std::condition_variable not_empty_;  // a request was queued, or closed
  std::deque<ExportRequest> exports_ GUARDED_BY(mu_);
  std::deque<DeleteRequest> deletes_ GUARDED_BY(mu_);
  bool export_turn_ GUARDED_BY(mu_) = true;  // who goes first when both wait
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace bll
