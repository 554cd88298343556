// Line header formatting; the date and time text is rebuilt once a second
// per thread so a busy logger does not call localtime for every line.
#include "osvik/utils/log/line.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "platform/base/log_text.h"

namespace osvik::log {
namespace {

// Builds a log line in a caller's string and can write one to standard error. AppendLineHeader
// comes first and AppendLineText last, because the latter closes the line with its newline;
// WritePlainLine chains the two. The clock text comes from a per-thread cache, so building it
// needs no lock.
void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

struct ClockText {
  time_t second = -1;
  char text[20];  // "2026/03/05 07:04:09 "
};

const char* clockText() {
  thread_local ClockText cache;
  time_t now = std::time(nullptr);
  // Tests for a different second, not a later one, so a clock set back also rebuilds the text; the
  // initial -1 forces the first build.
  if (now != cache.second) {
    struct tm tm;
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    char* p = cache.text;
    put2(p, year / 100);
    put2(p + 2, year % 100);
    p[4] = '/';
    put2(p + 5, tm.tm_mon + 1);
    p[7] = '/';
    put2(p + 8, tm.tm_mday);
    p[10] = ' ';
    put2(p + 11, tm.tm_hour);
    p[13] = ':';
    put2(p + 14, tm.tm_min);
    p[16] = ':';
    put2(p + 17, tm.tm_sec);
    cache.second = now;
  }
  return cache.text;
}

}  // namespace

void AppendLineHeader(std::string* out, std::string_view prefix, int flags, const std::source_location& where) {
  out->append(prefix);
  if (flags & (kFlagDate | kFlagTime)) {
    const char* t = clockText();
    // Positions in the clock text are fixed: the date fills 0 to 9 and the time 11 to 18.
    if (flags & kFlagDate) out->append(t, 10).push_back(' ');
    if (flags & kFlagTime) out->append(t + 11, 8).push_back(' ');
  }
  if (flags & kFlagShortFile) {
    const char* file = where.file_name();
    if (file == nullptr || *file == '\0' || where.line() == 0) {
      out->append("???:0: ");
    } else {
      const char* slash = std::strrchr(file, '/');
      out->append(slash ? slash + 1 : file).push_back(':');
      char num[16];
      auto end = std::to_chars(num, num + sizeof num, where.line()).ptr;
      out->append(num, end).append(": ");
    }
  }
}

void AppendLineText(std::string* out, std::string_view text) {
  // Of "a\n\n" one newline goes here; the other stays in the text handed to AppendLogSafe.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  platform::AppendLogSafe(out, text);
  out->push_back('\n');
}

void WritePlainLine(std::string_view text) {
  std::string line;
  AppendLineHeader(&line, "", kFlagDate | kFlagTime, std::source_location());
  AppendLineText(&line, text);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace osvik::log
