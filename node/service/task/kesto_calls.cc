// Library call wrappers of the node.
#include "node/service/task/kesto_calls.h"

#include <chrono>
#include <limits>
#include <thread>

#include "osvik/utils/log/log.h"

namespace node::service::task {

namespace {
constexpr int kCloseAttempts = 3;
constexpr double kSlowCloseSeconds = 20.0;
}  // namespace

int32_t ClampBitrate(uint64_t bits_per_second) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The comparison is made in 64 bits, before the cast: 3000000000 becomes 2147483647, where a
  // bare cast would give a negative cap.
  return static_cast<int32_t>(bits_per_second > kMax ? kMax : bits_per_second);
}

int SetBitrateCap(KestoHandle handle, uint64_t bits_per_second) {
  if (bits_per_second == 0) return 0;
  int32_t v = ClampBitrate(bits_per_second);
  return kesto_setOpt(handle, KESTO_OPT_MAX_BITRATE, &v, sizeof v);
}

std::string SessionName(KestoHandle handle) {
  // The call is told of 255 bytes only, so the last byte of the zeroed buffer stays zero and the
  // string ends inside it.
  char name[256] = {};
  (void)kesto_getName(handle, name, sizeof name - 1);
  return std::string(name);
}

SessionStatistics ReadStatistics(KestoHandle handle) {
  SessionStatistics st{};
  // A failed call may have written part of the record, so it is zeroed again.
  if (kesto_getOpt(handle, KESTO_OPT_STATISTICS, &st, sizeof st) != 0) st = SessionStatistics{};
  return st;
}

bool CloseHandle(KestoHandle handle, const std::string& who) {
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // Three attempts with two pauses of 100 ms between them; the third refusal leaves the loop with
  // closed still false.
  for (int attempt = 1; !closed; ++attempt) {
    int r = kesto_close(handle);
    closed = r == 0;
    if (closed) break;
    if (attempt >= kCloseAttempts) {
      OSVIK_ERRORF("%s kesto_close failed %d times, last %d\n", who, attempt, r);
      break;
    }
    OSVIK_WARNINGF("%s kesto_close failed: %d, again\n", who, r);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The time covers all attempts and pauses, so a close that failed can be logged as slow too.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (secs > kSlowCloseSeconds) OSVIK_WARNINGF("%s kesto_close costs too much time, %.2f seconds", who, secs);
  return closed;
}

}  // namespace node::service::task
