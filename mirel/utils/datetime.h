// UTC date texts of the mirel helpers: "YYYY-MM-DD HH:MM:SS" (date-time,
// 19 characters) and "YYYY-MM-DD" (date, 10 characters). A text that cannot
// be read counts as 0001-01-01 00:00:00 unless a function says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// strftime layout of the date-time text, for GetNowUTC.
inline constexpr const char* kDateTimeLayout = "%Y-%m-%d %H:%M:%S";
// Unix time of 0001-01-01 00:00:00 UTC.
inline constexpr int64_t kZeroTimeUnix = -62135596800;

// Strict readers: exactly the digits and separators above, with a real
// calendar date and hours 00-23, minutes and seconds 00-59.
std::optional<int64_t> ParseDateTime(std::string_view text);  // Unix seconds
std::optional<int64_t> ParseDate(std::string_view text);      // Unix seconds at 00:00

// The date-time and date texts of a Unix time.
std::string FormatDateTime(int64_t unix_seconds);
std::string FormatDate(int64_t unix_seconds);

std::string AddOneDay(std::string_view date);        // "" -> 0001-01-02
std::string AddDays(std::string_view date, long n);  // n may be negative
std::string AddOneHour(std::string_view datetime);
std::string AddMinute(std::string_view datetime, long n);
std::string TimeStamp2StrL(int64_t unix_seconds);

// Unix seconds of a date-time text; an unreadable text is reported through
// CheckErr(kCheckLog) and gives kZeroTimeUnix.
int64_t Str2TimeStampL(std::string_view datetime);

std::string GetNowUTC2();  // now as a date-time text
int64_t GetNowUTC2Num();   // now in whole Unix seconds
// Now in UTC, formatted with a strftime layout (callers pass kDateTimeLayout).
std::string GetNowUTC(const char* layout);
// GetNowUTC2Num() - unix_seconds.
int64_t TimeDiff(int64_t unix_seconds);

// The date-time moved by steps * (span * 60 / parts) seconds, the division
// truncated toward zero. REQUIRES: parts != 0 (0 is treated as 1).
std::string GetTimeStr(std::string_view datetime, long span, long parts, long steps);

// b - a, both date-time texts.
std::chrono::seconds DtDiff(std::string_view a, std::string_view b);

// Normalises a loose date of 1 to 10 characters, "Y-M-D" with numeric parts
// (2019-3-5 -> 2019-03-05, 19-3-5 -> 0019-03-05); nullopt when it has not
// exactly three parts, a month outside 1-12, a day outside 1-31 or names a
// day that does not exist.
std::optional<std::string> DtPatch(std::string_view text);

// True for a valid date text.
bool DtCheck(std::string_view text);

}  // namespace mirel
