// Level filter and stream of the library log.
#include "kesto/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kesto/kesto.h"
#include "kesto/time.h"

namespace kesto {
namespace {

// Builds each line in a stack buffer and hands it to the stream in a single write. Level and
// stream are atomics, so they can be changed while other threads log. The starting level 0 lets
// none of the four named levels through.
std::atomic<int> g_LogLevel{0};
std::atomic<FILE*> g_fpLog{nullptr};

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

bool LogEnabled(int level) { return level <= g_LogLevel.load(std::memory_order_relaxed); }

void LogWrite(const char* func, const char* file, int line, const char* fmt, ...) {
  char text[2048];
  int n = std::snprintf(text, sizeof text, "[%u][%s, %s:%d]  ", TimeNowJiffies(nullptr), func, baseName(file), line);
  if (n < 0) return;
  // A prefix that already fills the buffer leaves no room, so the message is skipped.
  if (n < static_cast<int>(sizeof text)) {
    va_list ap;
    va_start(ap, fmt);
    int m = std::vsnprintf(text + n, sizeof text - n, fmt, ap);
    va_end(ap);
    if (m > 0) n += m;
  }
  // A cut line still ends in a newline: 2,047 bytes are written, the last being text[2046].
  if (n >= static_cast<int>(sizeof text)) {
    n = sizeof text - 1;
    text[n - 1] = '\n';
  }
  FILE* set = g_fpLog.load(std::memory_order_acquire);
  FILE* out = set ? set : stderr;
  std::fwrite(text, 1, n, out);
  if (set) std::fflush(set);
}

}  // namespace kesto

extern "C" void kesto_setLogLevel(int level) {
  if (level >= 0 && level <= 4) kesto::g_LogLevel.store(level, std::memory_order_relaxed);
}

extern "C" void kesto_setLogFile(FILE* stream) { kesto::g_fpLog.store(stream, std::memory_order_release); }
