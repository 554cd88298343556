// The KESTO_TRACE file: opened once, one write(2) per line.
#include "kesto/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kesto {
namespace {

std::once_flag g_traceOnce;
std::atomic<int> g_traceFd{-1};

void openTrace() {
  const char* path = std::getenv("KESTO_TRACE");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "kesto: cannot open trace file %s: %s\n", path, std::strerror(errno));
    return;
  }
  // Every early return above leaves the descriptor at -1, which TraceOn() and TraceWrite() both
  // read as tracing off.
  g_traceFd.store(fd, std::memory_order_release);
}

}  // namespace

bool TraceOn() {
  std::call_once(g_traceOnce, openTrace);
  return g_traceFd.load(std::memory_order_acquire) >= 0;
}

void TraceWrite(const char* fmt, ...) {
  int fd = g_traceFd.load(std::memory_order_acquire);
  if (fd < 0) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  char text[1024];
  // The integer part is whole milliseconds and the fraction the microseconds within one: 12 s and
  // 345678901 ns print as 12345.678.
  int n = std::snprintf(text, sizeof text, "%lld.%03ld ", static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000,
                        (t.tv_nsec / 1000) % 1000);
  va_list ap;
  va_start(ap, fmt);
  // One byte beyond the terminator is held back for the newline added below.
  int m = std::vsnprintf(text + n, sizeof text - n - 1, fmt, ap);
  va_end(ap);
  if (m < 0) return;
  n += m;
  // vsnprintf returns the length the full text would have had, so a truncated line is clamped to
  // 1022 characters before its newline.
  if (n > static_cast<int>(sizeof text) - 2) n = sizeof text - 2;
  text[n++] = '\n';
  (void)!write(fd, text, n);
}

}  // namespace kesto
