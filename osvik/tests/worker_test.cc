// The bounded worker pool: how many items it takes while handlers block,
// order of dispatch, throwing handlers, and draining on destruction.
#include "osvik/utils/pool/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace osvik::pool {
namespace {

using namespace std::chrono_literals;

// Handlers wait at the gate until it opens; records what started.
class Gate {
 public:
  void Enter(int item) {
    std::unique_lock lock(mu_);
    started_.push_back(item);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
  }
  std::vector<int> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<int> started_;
};

// n = 2 with blocked handlers: 2 run, 1 waits in the dispatcher, 4 queue;
// the eighth PutNoWait is refused with ErrBusy and an eighth Put waits. A
// queue of n or a missing dispatcher slot would show as 5 or 6 accepted.
TEST(OsvikWorkerPoolTest, TakesSevenItemsWhenTwoHandlersBlock) {
  Gate gate;
  auto pool = WorkerPool<int>::New(2, [&](int item) {
    gate.Enter(item);
    return platform::Status();
  });
  ASSERT_NE(pool, nullptr);
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(pool->Put(i).ok());
  ASSERT_TRUE(gate.WaitStarted(2));

  platform::Status busy = pool->PutNoWait(8);
  EXPECT_TRUE(IsBusy(busy));
  EXPECT_EQ(busy.message(), "Pool: busy");
  EXPECT_EQ(gate.started().size(), 2u);

  std::atomic<bool> put_returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(pool->Put(9).ok());
    put_returned = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(put_returned.load());

  gate.Open();
  waiter.join();
  pool.reset();  // runs what is queued
  std::vector<int> started = gate.started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 9}));
}

// Items are dispatched in queue order.
TEST(OsvikWorkerPoolTest, DispatchesInQueueOrder) {
  std::vector<int> seen;
  {
    auto pool = WorkerPool<int>::New(1, [&](int item) {
      seen.push_back(item);
      return platform::Status(platform::Code::kIo, "ignored");
    });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool->Put(i).ok());
  }
  std::vector<int> want(100);
  for (int i = 0; i < 100; ++i) want[i] = i;
  EXPECT_EQ(seen, want);
}

// A handler that throws is logged, frees its slot, and the pool (and the
// process) go on: with one slot, a leaked slot would stall item 3 forever.
TEST(OsvikWorkerPoolTest, ThrowingHandlerFreesItsSlot) {
  std::atomic<int> done{0};
  ::testing::internal::CaptureStderr();
  {
    auto pool = WorkerPool<int>::New(1, [&](int item) -> platform::Status {
      if (item == 1) throw std::runtime_error("boom");
      if (item == 2) throw 42;
      ++done;
      return {};
    });
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(pool->Put(i).ok());
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done.load(), 1);
  EXPECT_NE(err.find("[ERROR] worker pool: handler failed: boom"), std::string::npos) << err;
  EXPECT_NE(err.find("non-standard exception"), std::string::npos) << err;
}

TEST(OsvikWorkerPoolTest, RefusesBadArguments) {
  EXPECT_EQ(WorkerPool<int>::New(0, [](int) { return platform::Status(); }), nullptr);
  EXPECT_EQ(WorkerPool<int>::New(-3, [](int) { return platform::Status(); }), nullptr);
  EXPECT_EQ(WorkerPool<int>::New(2, nullptr), nullptr);
}

// Move-only items reach the handler intact.
TEST(OsvikWorkerPoolTest, MoveOnlyItems) {
  std::atomic<int> sum{0};
  {
    auto pool = WorkerPool<std::unique_ptr<int>>::New(4, [&](std::unique_ptr<int> p) {
      sum += *p;
      return platform::Status();
    });
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(pool->Put(std::make_unique<int>(i)).ok());
  }
  EXPECT_EQ(sum.load(), 55);
}

}  // namespace
}  // namespace osvik::pool
