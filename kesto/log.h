// Library log lines: a process-wide level filter and stream; each line is
// "[<ms clock>][<function>, <file>:<line>]  " followed by the message.
#pragma once

namespace kesto {

inline constexpr int kLogError = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogInfo = 3;
inline constexpr int kLogDebug = 4;

// True when a line of `level` is written at the current log level.
bool LogEnabled(int level);

// Writes one line (the message ends its own line). Thread-safe; the line is
// formatted first and written with one call, then flushed when a stream was
// set with kesto_setLogFile.
void LogWrite(const char* func, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

}  // namespace kesto

#define KESTO_LOG(level, ...)                                                                     \
  do {                                                                                            \
    if (::kesto::LogEnabled(level)) ::kesto::LogWrite(__func__, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
