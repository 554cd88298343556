// Steps under a named lock: threads of one process queue locally before
// the Redis lock, first come first served, and give up when it takes too
// long.
#include "transfer/service/core/with_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "transfer/service/core/key_mutexes.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

class CoreWithLockTest : public CoreTest {};

// Catches: a second thread of the process asking Redis while the first
// holds the lock, so that it sleeps between attempts (here: its one
// attempt fails) instead of following as soon as the lock is free.
TEST_F(CoreWithLockTest, ThreadsOfOneProcessQueueBeforeTheRedisLock) {
  osvik::lock::LockOptions one_try;
  one_try.expiry = 10s;
  one_try.tries = 1;
  one_try.retry_delay = 5s;  // the local wait: attempts × delay
  osvik::lock::LockFactory locks(Deps().redis, one_try);

  std::atomic<bool> inside{false}, release{false};
  std::thread holder([&] {
    CORE_EXPECT_OK(WithLock(locks, "zerin:test:lock", [&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(1ms);
      return platform::Status::Ok();
    }));
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  std::atomic<int> ran{0};
  std::thread follower([&] {
    CORE_EXPECT_OK(WithLock(locks, "zerin:test:lock", [&] {
      ++ran;
      return platform::Status::Ok();
    }));
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
  release = true;
  holder.join();
  follower.join();
  EXPECT_EQ(ran.load(), 1);
}

// Catches: waiters served out of arrival order; a waiter that gave up
// leaving its turn blocked for those behind it; entries never dropped.
TEST(KeyMutexes, FirstComeFirstServedAndGivingUpPassesTheTurnOn) {
  KeyMutexes m;
  std::mutex mu;
  std::vector<int> order;
  auto first = std::make_unique<KeyMutexes::Held>(m.Acquire("k", 1s));
  ASSERT_TRUE(*first);
  // Another key is free meanwhile.
  EXPECT_TRUE(m.Acquire("other", 0ms));

  std::thread quitter([&] { EXPECT_FALSE(m.Acquire("k", 30ms)); });
  std::this_thread::sleep_for(10ms);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      KeyMutexes::Held h = m.Acquire("k", 10s);
      EXPECT_TRUE(h);
      std::lock_guard lk(mu);
      order.push_back(i);
    });
    std::this_thread::sleep_for(20ms);  // arrive one after the other
  }
  quitter.join();
  first.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(m.Acquire("k", 0ms));
}

}  // namespace
}  // namespace transfer::core::core_testing
