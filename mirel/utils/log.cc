// The replaceable output of the mirel service log.
#include "mirel/utils/log.h"
#include "platform/base/log_text.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace mirel {
namespace {

// Sends each log line to one process-wide output that can be swapped while other threads are
// logging. The output is held behind a mutex as a shared pointer, and null selects the console
// writer. Log copies that pointer under the mutex and makes the call only after releasing it.
platform::Mutex& outputMu() {
  static platform::Mutex mu;
  return mu;
}

// Null means the default console output.
std::shared_ptr<const LogOutput>& currentOutput() REQUIRES(outputMu()) {
  static std::shared_ptr<const LogOutput> out;
  return out;
}

void consoleOutput(LogLevel level, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line;
  line.reserve(text.size() + 48);
  line.append(stamp).append(" [").append(LogLevelName(level)).append("] ");
  platform::AppendLogSafe(&line, text);  // one record, one line
  line.push_back('\n');
  // One fwrite carries the whole record, so lines written by concurrent threads do not mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "trace";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
    case LogLevel::kCritical: return "critical";
  }
  // Reached only by a value that is no enumerator, such as one cast from 9.
  return "?";
}

void SetLogOutput(LogOutput output) {
  std::shared_ptr<const LogOutput> next;
  if (output) next = std::make_shared<const LogOutput>(std::move(output));
  platform::MutexLock lock(outputMu());
  currentOutput() = std::move(next);
}

void Log(LogLevel level, std::string_view text) {
  // This copy keeps the function alive through the call even if SetLogOutput replaces it
  // meanwhile. With the mutex free, the output may itself call Log.
  std::shared_ptr<const LogOutput> out;
  {
    platform::MutexLock lock(outputMu());
    out = currentOutput();
  }
  if (out) {
    (*out)(level, text);
  } else {
    consoleOutput(level, text);
  }
}

}  // namespace mirel
