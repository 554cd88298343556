// UTC date texts over a proleptic Gregorian day count, so that every year
// from 0 to 9999 reads and writes the same way.
#include "mirel/utils/datetime.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "mirel/utils/check_err.h"
#include "mirel/utils/convert.h"

namespace mirel {
namespace {

// Reads UTC date texts into Unix seconds and writes them back by way of a day number. The readers
// check shape and calendar range and give nullopt on a bad text; the writers split seconds into a
// day and a rest within that day. The shifting helpers chain the two, read, add, write, so a text
// they cannot read counts as kZeroTimeUnix and the shift is applied to that without any report.
// Nothing is kept between calls, so they may come in any order.
constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: 2000-02-29 belongs to
  // year 1999 here.
  y -= m <= 2;
  // Subtracting 399 first makes the truncating division round down for negative years. January of
  // year 0 has y = -1 by now and must land in era -1, with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month becomes 0 for March up to 11 for February; the -3 works through unsigned
  // wrap-around. (153 * 1 + 2) / 5 = 31 gives the days before April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years always hold 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01,
  // which therefore yields 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same March-based years and eras.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that 365 divides evenly. The last term matters for the final day of
  // an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, while without it the result would be
  // 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day 30 of the year gives 152 / 153 = 0, still March; day 31 gives 157 / 153 = 1, April.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// REQUIRES: m in 1-12, since it indexes the table.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Exactly `n` decimal digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int64_t* out) {
  // The bounds test lets callers pass fixed positions; `out` is written only on success.
  if (pos + n > text.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

std::optional<int64_t> parseDay(std::string_view text) {
  int64_t y, m, d;
  // The length is tested first, so text[4] and text[7] exist. Characters after the tenth are
  // ignored, which leaves the exact length to the callers.
  if (text.size() < 10 || !digits(text, 0, 4, &y) || text[4] != '-' || !digits(text, 5, 2, &m) || text[7] != '-' ||
      !digits(text, 8, 2, &d))
    return std::nullopt;
  // The month must be checked before daysInMonth is called with it.
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(m))) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * kDay;
}

// Rounds toward minus infinity, where plain division truncates: -1 / 86400 is 0, but floorDiv
// gives -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t dateTimeOrZero(std::string_view text) { return ParseDateTime(text).value_or(kZeroTimeUnix); }

}  // namespace

std::optional<int64_t> ParseDate(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return parseDay(text);
}

std::optional<int64_t> ParseDateTime(std::string_view text) {
  // The fixed length covers every index used below.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  auto day = parseDay(text.substr(0, 10));
  int64_t h, mi, s;
  if (!day || !digits(text, 11, 2, &h) || text[13] != ':' || !digits(text, 14, 2, &mi) || text[16] != ':' ||
      !digits(text, 17, 2, &s))
    return std::nullopt;
  // Second 60 is refused, so a leap second cannot be read.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  return *day + h * 3600 + mi * 60 + s;
}

std::string FormatDateTime(int64_t unix_seconds) {
  int64_t days = floorDiv(unix_seconds, kDay);
  // Stays in 0-86399 even before 1970 because the day was rounded down: -1 becomes day -1 and
  // second 86399, 1969-12-31 23:59:59.
  int64_t secs = unix_seconds - days * kDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::string FormatDate(int64_t unix_seconds) {
  std::string s = FormatDateTime(unix_seconds);
  // Cuts the nine characters of " HH:MM:SS" from the end instead of keeping the first ten, so a
  // year of five digits stays whole.
  return s.substr(0, s.size() - 9);
}

std::string AddOneDay(std::string_view date) { return AddDays(date, 1); }

std::string AddDays(std::string_view date, long n) {
  // Accepts the 10-character form alone; a full date-time text counts as unreadable and the days
  // are added to 0001-01-01.
  return FormatDate(ParseDate(date).value_or(kZeroTimeUnix) + n * kDay);
}

std::string AddOneHour(std::string_view datetime) { return AddMinute(datetime, 60); }

std::string AddMinute(std::string_view datetime, long n) {
  return FormatDateTime(dateTimeOrZero(datetime) + static_cast<int64_t>(n) * 60);
}

std::string TimeStamp2StrL(int64_t unix_seconds) { return FormatDateTime(unix_seconds); }

int64_t Str2TimeStampL(std::string_view datetime) {
  auto t = ParseDateTime(datetime);
  if (t) return *t;
  // The returned value equals that of a real 0001-01-01 00:00:00; a caller that must tell them
  // apart needs ParseDateTime.
  CheckErr(platform::Status(platform::Code::kInvalid, "cannot parse \"" + std::string(datetime) + "\" as date-time"),
           kCheckLog);
  return kZeroTimeUnix;
}

std::string GetNowUTC2() { return FormatDateTime(std::time(nullptr)); }

int64_t GetNowUTC2Num() { return dateTimeOrZero(GetNowUTC2()); }

std::string GetNowUTC(const char* layout) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::vector<char> buf(256);
  // strftime returns 0 when the text and its terminator do not fit in the buffer, and the result
  // is then empty.
  size_t n = std::strftime(buf.data(), buf.size(), layout, &tm);
  return std::string(buf.data(), n);
}

int64_t TimeDiff(int64_t unix_seconds) { return GetNowUTC2Num() - unix_seconds; }

std::string GetTimeStr(std::string_view datetime, long span, long parts, long steps) {
  if (parts == 0) parts = 1;
  // The division comes before the multiplication by steps, so its remainder is lost in each step:
  // span 1 and parts 7 give 8 seconds, and 7 steps move 56 seconds, not 60.
  int64_t step = static_cast<int64_t>(span) * 60 / parts;
  return FormatDateTime(dateTimeOrZero(datetime) + static_cast<int64_t>(steps) * step);
}

std::chrono::seconds DtDiff(std::string_view a, std::string_view b) {
  return std::chrono::seconds(dateTimeOrZero(b) - dateTimeOrZero(a));
}

std::optional<std::string> DtPatch(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    auto dash = text.find('-', from);
    // With no further dash the count is npos, which takes the rest of the text.
    parts.push_back(text.substr(from, dash == std::string_view::npos ? dash : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  // A leading dash produces an empty first part, so "-1-2-3" has four parts and is refused.
  if (parts.size() != 3) return std::nullopt;
  long y = Atoi(parts[0]), m = Atoi(parts[1]), d = Atoi(parts[2]);
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::string out = ItoaZero(y, 4) + "-" + ItoaZero(m, 2) + "-" + ItoaZero(d, 2);
  // The range test above lets 2023-2-30 through; the calendar check stops it here.
  if (!DtCheck(out)) return std::nullopt;
  return out;
}

bool DtCheck(std::string_view text) { return ParseDate(text).has_value(); }

}  // namespace mirel
