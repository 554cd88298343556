// The text of one log line.
#include <cstdio>
#include <ctime>

#include "platform/base/log_text.h"
#include "platform/log/log.h"

namespace platform::log {

// Builds a line from the entry's local time, milliseconds and level tag, then appends its text
// through AppendLogSafe, which keeps control characters from splitting the record.
std::string FormatLine(const Entry& entry) {
  using namespace std::chrono;
  const auto since = entry.time.time_since_epoch();
  const time_t secs = duration_cast<seconds>(since).count();
  const int ms = static_cast<int>(duration_cast<milliseconds>(since).count() % 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%s] ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms < 0 ? 0 : ms, LevelTag(entry.level));
  std::string line(head);
  std::string_view text = entry.text;
  // One trailing newline is dropped, because the outputs add the line end themselves.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  AppendLogSafe(&line, text);  // one record, one line
  return line;
}

}  // namespace platform::log
