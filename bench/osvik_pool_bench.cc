// Worker-pool throughput: items per second through Put with a trivial
// handler, for the pool sizes the services use (20 and 100).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "osvik/utils/pool/worker.h"

namespace {

// Each iteration queues 10,000 numbers and waits until the workers have handled them, so the time
// covers both; the pool is built outside the loop. The handler that brings the shared count to
// kBatch wakes the benchmark thread.
void BM_WorkerPoolPut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int64_t kBatch = 10000;
  std::atomic<int64_t> done{0};
  std::mutex mu;
  std::condition_variable cv;
  auto pool = osvik::pool::WorkerPool<int64_t>::New(n, [&](int64_t v) {
    benchmark::DoNotOptimize(v);
    if (done.fetch_add(1) + 1 == kBatch) {
      // Without the lock, the notify could fall between the waiter's check and its sleep and be
      // lost.
      std::lock_guard lock(mu);
      cv.notify_all();
    }
    return platform::Status();
  });
  for (auto _ : state) {
    done = 0;
    for (int64_t i = 0; i < kBatch; ++i) {
      if (!pool->Put(i).ok()) state.SkipWithError("put failed");
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done.load() == kBatch; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WorkerPoolPut)->Arg(20)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
