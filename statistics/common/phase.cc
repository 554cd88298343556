// Running a phase's six slice workers.
#include "statistics/common/phase.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "mirel/utils/check_err.h"
#include "mirel/utils/datetime.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "statistics/common/log.h"

namespace statistics {

// Runs a phase on six threads, each given a ten-minute part of the hour, and reports whether all
// succeeded. The slices share a row counter and a stop flag that live on RunPhase()'s stack, so
// every thread is joined before it returns. CountRow() logs the counter's value from before its
// own addition: the first row logs 0, and row 2001 logs 2000.
void Slice::CountRow() const {
  int64_t n = rows_.fetch_add(1, std::memory_order_relaxed);
  if (n % kProgressRows == 0) {
    LogInfo(title_ + "正在处理：" + std::to_string(n) + " dt:" + hour_end_ + " threadId:" + std::to_string(index_));
  }
}

bool RunPhase(const Phase& phase, const std::string& hour_start, const std::string& hour_end,
              const RedisSource& redis) {
  LogInfo(phase.title + "开始。dt:" + hour_end);
  std::atomic<int64_t> rows{0};
  std::atomic<bool> stop{false};
  platform::Mutex mu;
  std::condition_variable cv;
  int finished = 0;     // guarded by mu (a local: the analysis checks members only)
  bool failed = false;  // guarded by mu

  auto done = [&](bool ok) {
    platform::MutexLock lock(mu);
    if (ok) {
      ++finished;
    } else {
      failed = true;
      // Only a request: a worker ends early if it checks slice.stopped() itself.
      stop.store(true);
    }
    cv.notify_all();
  };

  std::vector<std::thread> workers;
  workers.reserve(kSlices);
  for (int i = 0; i < kSlices; ++i) {
    // For an hour from 10:00, i = 2 gives 10:20 to 10:30; each slice's end is the next one's
    // start.
    std::string from = mirel::GetTimeStr(hour_start, 60, kSlices, i);
    std::string to = mirel::GetTimeStr(hour_start, 60, kSlices, i + 1);
    workers.emplace_back([&, i, from = std::move(from), to = std::move(to)] {
      Slice slice(i, from, to, phase.title, hour_end, rows, stop);
      bool ok = false;
      // An exception leaving the thread function would terminate the process. Caught here, it
      // leaves ok false, and done() is still reached, so the wait below cannot hang on this slice.
      try {
        auto conn = redis();
        if (!conn.ok()) {
          mirel::CheckErr(conn.status(), mirel::kCheckLog);
        } else {
          platform::Status s = phase.work(slice, *conn);
          ok = s.ok();
        }
      } catch (const std::exception& e) {
        LogError(phase.title + e.what());
      } catch (...) {
        LogError(phase.title + "unknown fault");
      }
      done(ok);
    });
  }
  {
    platform::MutexLock lock(mu);
    // Wakes at the first failure, but the joins still wait for the other workers to return.
    cv.wait(lock.native(), [&]() REQUIRES(mu) { return failed || finished == kSlices; });
  }
  for (auto& t : workers) t.join();
  platform::MutexLock lock(mu);
  return !failed && finished == kSlices;
}

}  // namespace statistics
