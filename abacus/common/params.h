// Parameter rules shared by the handlers: dates, the time zone, integers,
// and the bound on the days a daily answer fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace abacus {

// Longest range, in days after dt_start, that a daily answer fills.
inline constexpr int64_t kMaxRangeDays = 3660;

// A date normalised to YYYY-MM-DD (2019-6-1 -> 2019-06-01), or nullopt for
// an empty or longer than 10 bytes text, not three "-" parts, a month or
// day out of range, or a day that does not exist.
std::optional<std::string> NormaliseDate(std::string_view text);

// A decimal integer with an optional sign; 0 for an empty text, one that
// is not a number or one out of range.
int64_t ReadInt(std::string_view text);

// -12..12
bool ValidTimeZone(int64_t time_zone);

// Whole days from dt_start to dt_end (negative when dt_end is before).
// REQUIRES: both are normalised dates.
int64_t DaysBetween(const std::string& dt_start, const std::string& dt_end);

}  // namespace abacus
