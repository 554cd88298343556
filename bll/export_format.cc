// Cell texts of the spreadsheet exports.
#include "bll/export_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bll {

namespace {

// Turns numbers into cell texts through fixed local buffers, with units that grow by 1024. Whole
// parts, as in durations and percentages, are cut, while sizes and speeds with decimals are
// rounded by the "%.2f" format.
constexpr int64_t kKi = 1024;
constexpr int64_t kMi = kKi * 1024;
constexpr int64_t kGi = kMi * 1024;
constexpr int64_t kTi = kGi * 1024;

std::string printf2(const char* unit, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%s", value, unit);
  return buf;
}

// The whole part of a / b, taken from the quotient printed with six
// decimals (which for the formatters' inputs equals integer division).
int64_t wholeOf(double quotient) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", quotient);
  // strtoll stops at the decimal point, so "61.500000" gives 61.
  return std::strtoll(buf, nullptr, 10);
}

}  // namespace

std::string DurationFormat(int64_t s) {
  if (s < 0) return "";
  const double d = static_cast<double>(s);
  const int64_t secs = s % 60;
  char buf[96];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%" PRId64 "s", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%" PRId64 "m%" PRId64 "s", wholeOf(d / 60), secs);
  } else if (s >= 86400) {
    // Each unit is taken from what the larger ones leave: 90061 s is 1 day with 3661 s left, then
    // 1 h with 61 s left, so "1d1h1m1s".
    std::snprintf(buf, sizeof buf, "%" PRId64 "d%" PRId64 "h%" PRId64 "m%" PRId64 "s", wholeOf(d / 86400),
                  wholeOf(static_cast<double>(s % 86400) / 3600), wholeOf(static_cast<double>(s % 3600) / 60), secs);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRId64 "h%" PRId64 "m%" PRId64 "s", wholeOf(d / 3600),
                  wholeOf(static_cast<double>(s % 3600) / 60), secs);
  }
  return buf;
}

std::string FileSizeFormatForMB(int64_t bytes) { return printf2("", static_cast<double>(bytes) / kMi); }

std::string SpeedFormat(int64_t v) {
  const double d = static_cast<double>(v);
  // The unit is chosen before rounding, so 1048575 still counts as Kbps and prints as
  // "1024.00Kbps".
  if (v >= kKi && v < kMi) return printf2("Kbps", d / kKi);
  if (v >= kMi && v < kGi) return printf2("Mbps", d / kMi);
  if (v >= kGi && v < kTi) return printf2("Gbps", d / kGi);
  return std::to_string(v) + "bps";
}

std::string FileFizeFormat(int64_t b) {
  const double d = static_cast<double>(b);
  if (b < kKi) return std::to_string(b) + "B";
  if (b < kMi) return printf2("KB", d / kKi);
  if (b < kGi) return printf2("MB", d / kMi);
  if (b >= kTi) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2" PRId64 "B", b);
    return buf;
  }
  return printf2("GB", d / kGi);
}

std::string CellTime(int64_t unix_seconds, int64_t offset) {
  // Tested before the offset is added: an unset time of 0 with an offset of 28800 would otherwise
  // show as "1970-1-1 08:00:00".
  if (unix_seconds <= 0) return "";
  std::time_t t = static_cast<std::time_t>(unix_seconds + offset);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%d-%d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// A job without a finish time gives a negative difference and so an empty cell: start 100, finish
// 0 is -100.
std::string CellDuration(int64_t start, int64_t finish) { return DurationFormat(finish - start); }

int64_t Percent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // 2 of 3 rows is 66.666667, cut to 66.
  return wholeOf(static_cast<double>(done) / static_cast<double>(total) * 100);
}

}  // namespace bll
