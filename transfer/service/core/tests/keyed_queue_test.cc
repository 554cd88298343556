// The keyed queue without servers: order within a key, keys side by side,
// retries ahead of later items, merged posts, Stop dropping waiting work,
// and the wait of an orderly stop.
#include "transfer/service/core/keyed_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace transfer::core {
namespace {

using std::chrono::milliseconds;

// Catches items of one key run out of order or two at once.
TEST(KeyedQueueTest, OneKeyRunsInOrderOneAtATime) {
  KeyedQueue q(8);
  std::mutex mu;
  std::vector<int> seen;
  std::atomic<int> inside{0}, overlap{0};
  for (int i = 0; i < 200; ++i) {
    q.Post(
        "k",
        [&, i] {
          if (inside.fetch_add(1) != 0) ++overlap;
          {
            std::lock_guard g(mu);
            seen.push_back(i);
          }
          inside.fetch_sub(1);
          return true;
        },
        1, milliseconds(0), /*merge=*/false);
  }
  q.WaitIdle();
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

// Catches a key whose work blocks every other key.
TEST(KeyedQueueTest, BlockedKeyLeavesOthersRunning) {
  KeyedQueue q(2);
  std::atomic<bool> release{false};
  std::atomic<int> others{0};
  q.Post(
      "slow",
      [&] {
        while (!release) std::this_thread::sleep_for(milliseconds(1));
        return true;
      },
      1, milliseconds(0), false);
  for (int i = 0; i < 50; ++i)
    q.Post(
        "k" + std::to_string(i), [&] { return ++others, true; }, 1, milliseconds(0), false);
  for (int i = 0; i < 5000 && others < 50; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(others.load(), 50);
  release = true;
  q.WaitIdle();
}

// Catches a failed item retried behind the key's later items (reports
// applied out of order), retried without its pause, or retried forever.
TEST(KeyedQueueTest, RetryRunsBeforeLaterItemsAndStopsAtItsAttempts) {
  KeyedQueue q(4);
  std::mutex mu;
  std::vector<std::string> seen;
  auto add = [&](std::string s) {
    std::lock_guard g(mu);
    seen.push_back(std::move(s));
  };
  int a_runs = 0;
  const auto t0 = KeyedQueue::Clock::now();
  q.Post(
      "k",
      [&] {
        add("a");
        return ++a_runs == 3;
      },
      5, milliseconds(30), false);
  q.Post(
      "k",
      [&] {
        add("b");
        return true;
      },
      1, milliseconds(0), false);
  q.Post(
      "k",
      [&] {
        add("c");
        return false;
      },
      2, milliseconds(1), false);
  q.WaitIdle();
  EXPECT_GE(KeyedQueue::Clock::now() - t0, milliseconds(60)) << "two pauses of 30 ms";
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "a", "b", "c", "c"}));
}

// Catches merged posts run once per post (a replay per callback) or a post
// lost while the key's work runs (a report left unreplayed).
TEST(KeyedQueueTest, MergedPostsRunOnceWaitingAndAgainAfterARunningOne) {
  KeyedQueue q(1);
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  q.Post(
      "block",
      [&] {
        while (!release) std::this_thread::sleep_for(milliseconds(1));
        return true;
      },
      1, milliseconds(0), false);
  for (int i = 0; i < 100; ++i)
    q.Post(
        "k", [&] { return ++runs, true; }, 1, milliseconds(0), true);
  EXPECT_EQ(q.keys(), 2u);
  release = true;
  q.WaitIdle();
  EXPECT_EQ(runs.load(), 1);

  std::atomic<bool> in{false}, go{false};
  q.Post(
      "k",
      [&] {
        in = true;
        while (!go) std::this_thread::sleep_for(milliseconds(1));
        return ++runs, true;
      },
      1, milliseconds(0), true);
  while (!in) std::this_thread::sleep_for(milliseconds(1));
  q.Post(
      "k", [&] { return ++runs, true; }, 1, milliseconds(0), true);
  go = true;
  q.WaitIdle();
  EXPECT_EQ(runs.load(), 3);
}

// Catches Stop running waiting work or returning before running work ends.
TEST(KeyedQueueTest, StopDropsWaitingWorkAndJoinsRunningWork) {
  std::atomic<int> done{0};
  {
    KeyedQueue q(1);
    std::atomic<bool> in{false};
    q.Post(
        "a",
        [&] {
          in = true;
          std::this_thread::sleep_for(milliseconds(50));
          return ++done, true;
        },
        1, milliseconds(0), false);
    q.Post(
        "b", [&] { return ++done, true; }, 1, milliseconds(0), false);
    q.Post(
        "c", [&] { return false; }, 100, milliseconds(1000), false);
    while (!in) std::this_thread::sleep_for(milliseconds(1));
    q.Stop();
    EXPECT_EQ(done.load(), 1);
    q.Post(
        "d", [&] { return ++done, true; }, 1, milliseconds(0), false);
  }
  EXPECT_EQ(done.load(), 1);
}

// Catches a stop that drops the work queued before it (the reports of its
// tasks then wait for a later report that may never come), one that does
// not let a failed item's retries run, and one that waits past its
// deadline for an item that keeps failing.
TEST(KeyedQueueTest, WaitIdleUntilRunsTheQueuedWorkAndItsRetriesUpToTheDeadline) {
  KeyedQueue q(1);
  std::atomic<int> done{0}, tries{0};
  for (int i = 0; i < 20; ++i) {
    q.Post(
        "k" + std::to_string(i),
        [&] {
          std::this_thread::sleep_for(milliseconds(5));
          return ++done, true;
        },
        1, milliseconds(0), false);
  }
  q.Post(
      "retried", [&] { return ++tries >= 3; }, 5, milliseconds(20), false);
  EXPECT_TRUE(q.WaitIdleUntil(KeyedQueue::Clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(tries.load(), 3);

  q.Post(
      "failing", [&] { return false; }, 1000, milliseconds(10), false);
  EXPECT_FALSE(q.WaitIdleUntil(KeyedQueue::Clock::now() + milliseconds(100)));
  EXPECT_EQ(q.keys(), 1u);
  q.Stop();
}

}  // namespace
}  // namespace transfer::core
