// The levelled logger: a threshold on the syslog scale (0 EMERG ... 7 DEBUG)
// and an ordered list of outputs that every passing message reaches, in
// order, under one mutex. Log through the OSVIK_* macros below: they test the
// level first, so the operands of a filtered line are neither evaluated nor
// formatted, and they record the calling statement's file and line.
//
//   OSVIK_INFOF("create task %s ok\n", task.id);
//   OSVIK_ERRORLN("save failed:", status);
//   OSVIK_LOGF(myLogger, osvik::log::kNotice, "%d items", n);
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "osvik/utils/log/format.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace osvik::log {

inline constexpr int kEmerg = 0;
inline constexpr int kAlert = 1;
inline constexpr int kCritical = 2;
inline constexpr int kError = 3;
inline constexpr int kWarning = 4;
inline constexpr int kNotice = 5;
inline constexpr int kInfo = 6;
inline constexpr int kDebug = 7;

// "EMERG", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"
// for 0..7; "LEVEL" and the number otherwise (LEVEL9, LEVEL-1).
std::string LevelName(int level);
// The same, appended to *out without allocating.
void AppendLevelName(std::string* out, int level);

// Where a line was logged from.
using Where = std::source_location;

// One output of a Logger. Output gets a message that is already formatted
// (it may or may not end in a newline) and the calling statement's position.
// The Logger calls it under its own mutex, never concurrently.
class Muxer {
 public:
  virtual ~Muxer() = default;
  virtual platform::Status Output(int level, const Where& where, std::string_view text) = 0;
  // Blocks until messages accepted so far are written (queued outputs).
  virtual void Flush() {}
};

class Logger {
 public:
  // A logger with the given threshold and outputs; null outputs are skipped.
  explicit Logger(int level, std::vector<std::shared_ptr<Muxer>> muxers = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The threshold. Set at start-up; read on every line without the mutex.
  void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  int level() const { return level_.load(std::memory_order_relaxed); }
  // True when a line of `level` would be written (level <= threshold).
  bool Enabled(int level) const { return level <= level_.load(std::memory_order_relaxed); }

  // Appends an output; it stays for the life of the logger. Null is ignored.
  void AddMuxer(std::shared_ptr<Muxer> muxer);

  // Filter, format and deliver. Output joins the operands' default forms
  // (a blank between two operands when neither is text), Outputf formats
  // printf-style (see format.h), Outputln puts a blank between every two
  // operands and ends with a newline. Output errors are dropped.
  template <class... A>
  void Output(int level, const Where& where, const A&... args) {
    print(level, where, false, args...);
  }
  template <class... A>
  void Outputf(int level, const Where& where, std::string_view format, const A&... args) {
    if (!Enabled(level)) return;
    std::string text;
    Appendf(&text, format, args...);
    Deliver(level, where, text);
  }
  template <class... A>
  void Outputln(int level, const Where& where, const A&... args) {
    print(level, where, true, args...);
  }
  // Writes a failed status's message unchanged; nothing for an ok status or
  // a filtered level.
  void Err(int level, const Where& where, const platform::Status& err);

  // Hands `text` to every output in order under the mutex; ignores their
  // errors. No level test: callers filter first.
  void Deliver(int level, const Where& where, std::string_view text);

  // Waits until queued outputs have written what they accepted.
  void Flush();

  // Flushes, then ends the process at once with status 1 (no destructors,
  // no atexit handlers). The Fatal macros write their line at level 0 first.
  [[noreturn]] void Exit();

 private:
  template <class... A>
  void print(int level, const Where& where, bool ln, const A&... args) {
    if (!Enabled(level)) return;
    std::string text;
    AppendPrint(&text, ln, args...);
    Deliver(level, where, text);
  }

  std::atomic<int> level_;
  platform::Mutex mu_;
  std::vector<std::shared_ptr<Muxer>> muxers_ GUARDED_BY(mu_);
};

// The process-wide default logger: level 7 and one output on standard error
// with date, time and source position. Exists before first use, never dies.
Logger& Std();

}  // namespace osvik::log

// ---- Logging macros. The format or operands follow the level. ----

#define OSVIK_LOG_IMPL_(logger, level, method, ...)                                      \
  do {                                                                                   \
    ::osvik::log::Logger& osvik_log_l_ = (logger);                                       \
    const int osvik_log_v_ = (level);                                                    \
    if (osvik_log_l_.Enabled(osvik_log_v_))                                              \
      osvik_log_l_.method(osvik_log_v_, ::std::source_location::current(), __VA_ARGS__); \
  } while (0)

// On any logger, at any level.
#define OSVIK_LOG(logger, level, ...) OSVIK_LOG_IMPL_(logger, level, Output, __VA_ARGS__)
#define OSVIK_LOGF(logger, level, ...) OSVIK_LOG_IMPL_(logger, level, Outputf, __VA_ARGS__)
#define OSVIK_LOGLN(logger, level, ...) OSVIK_LOG_IMPL_(logger, level, Outputln, __VA_ARGS__)
#define OSVIK_LOG_ERR(logger, level, status) OSVIK_LOG_IMPL_(logger, level, Err, status)

// On the default logger.
#define OSVIK_DEBUG(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kDebug, __VA_ARGS__)
#define OSVIK_DEBUGF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kDebug, __VA_ARGS__)
#define OSVIK_DEBUGLN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kDebug, __VA_ARGS__)
#define OSVIK_INFO(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kInfo, __VA_ARGS__)
#define OSVIK_INFOF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kInfo, __VA_ARGS__)
#define OSVIK_INFOLN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kInfo, __VA_ARGS__)
#define OSVIK_NOTICE(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kNotice, __VA_ARGS__)
#define OSVIK_NOTICEF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kNotice, __VA_ARGS__)
#define OSVIK_NOTICELN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kNotice, __VA_ARGS__)
#define OSVIK_WARNING(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kWarning, __VA_ARGS__)
#define OSVIK_WARNINGF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kWarning, __VA_ARGS__)
#define OSVIK_WARNINGLN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kWarning, __VA_ARGS__)
#define OSVIK_ERROR(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kError, __VA_ARGS__)
#define OSVIK_ERRORF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kError, __VA_ARGS__)
#define OSVIK_ERRORLN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kError, __VA_ARGS__)
#define OSVIK_CRITICAL(...) OSVIK_LOG(::osvik::log::Std(), ::osvik::log::kCritical, __VA_ARGS__)
#define OSVIK_CRITICALF(...) OSVIK_LOGF(::osvik::log::Std(), ::osvik::log::kCritical, __VA_ARGS__)
#define OSVIK_CRITICALLN(...) OSVIK_LOGLN(::osvik::log::Std(), ::osvik::log::kCritical, __VA_ARGS__)
#define OSVIK_ERR(level, status) OSVIK_LOG_ERR(::osvik::log::Std(), level, status)

// Write at level 0 on the given logger (or the default one), then end the
// process with exit status 1. They never return.
#define OSVIK_LOG_FATAL_IMPL_(logger, method, ...)                                             \
  do {                                                                                         \
    ::osvik::log::Logger& osvik_log_l_ = (logger);                                             \
    osvik_log_l_.method(::osvik::log::kEmerg, ::std::source_location::current(), __VA_ARGS__); \
    osvik_log_l_.Exit();                                                                       \
  } while (0)
#define OSVIK_FATAL(...) OSVIK_LOG_FATAL_IMPL_(::osvik::log::Std(), Output, __VA_ARGS__)
#define OSVIK_FATALF(...) OSVIK_LOG_FATAL_IMPL_(::osvik::log::Std(), Outputf, __VA_ARGS__)
#define OSVIK_FATALLN(...) OSVIK_LOG_FATAL_IMPL_(::osvik::log::Std(), Outputln, __VA_ARGS__)
#define OSVIK_LOG_FATALF(logger, ...) OSVIK_LOG_FATAL_IMPL_(logger, Outputf, __VA_ARGS__)
