// The annotated mutexes and locks: exclusion, release and retake, waits on
// a condition variable through the standard lock, shared readers.
#include "platform/base/mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct Counter {
  Mutex mu;
  long n GUARDED_BY(mu) = 0;
};

TEST(Mutex, LockExcludesOtherThreads) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 100000; ++i) {
        MutexLock lock(c.mu);
        ++c.n;
      }
    });
  }
  for (auto& t : threads) t.join();
  MutexLock lock(c.mu);
  EXPECT_EQ(c.n, 400000);
}

// Whether another thread could take `mu` now.
bool FreeElsewhere(Mutex& mu) {
  bool got = false;
  std::thread([&] {
    if (mu.try_lock()) {
      got = true;
      mu.unlock();
    }
  }).join();
  return got;
}

TEST(Mutex, UnlockReleasesAndLockRetakes) {
  Mutex mu;
  MutexLock lock(mu);
  EXPECT_FALSE(FreeElsewhere(mu));
  lock.unlock();
  EXPECT_TRUE(FreeElsewhere(mu));
  lock.lock();
  EXPECT_FALSE(FreeElsewhere(mu));
  EXPECT_TRUE(lock.native().owns_lock());
}

TEST(Mutex, ConditionWaitThroughTheStandardLock) {
  Counter c;
  std::condition_variable cv;
  std::thread setter([&] {
    MutexLock lock(c.mu);
    c.n = 7;
    cv.notify_all();
  });
  {
    MutexLock lock(c.mu);
    cv.wait(lock.native(), [&]() REQUIRES(c.mu) { return c.n == 7; });
    EXPECT_EQ(c.n, 7);
  }
  setter.join();
}

TEST(SharedMutex, ReadersShareWritersExclude) {
  SharedMutex mu;
  {
    ReaderLock first(mu);
    bool second_read = false;
    std::thread([&] {
      ReaderLock second(mu);  // would block for ever if readers excluded each other
      second_read = true;
    }).join();
    EXPECT_TRUE(second_read);
  }
  {
    WriterLock w(mu);
    bool others_excluded = false;
    std::thread([&] {
      if (mu.try_lock_shared()) {
        mu.unlock_shared();
      } else {
        others_excluded = true;
      }
    }).join();
    EXPECT_TRUE(others_excluded);
  }
}

}  // namespace
}  // namespace platform
