// Day filling: a daily list turned into one entry per day of the asked
// range, in day order, with empty entries for the days without figures.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "abacus/common/params.h"
#include "mirel/utils/datetime.h"

namespace abacus::models {

// `list` indexed by its "dt" (a later entry of one day wins); for each day
// from dt_start to dt_end the entry of that day or make_empty(day). Empty
// when dt_end is before dt_start; entries of other days are dropped.
// REQUIRES: both dates normalised, at most kMaxRangeDays apart.
template <class T, class MakeEmpty>
std::vector<T> FillDays(const std::string& dt_start, const std::string& dt_end, const std::vector<T>& list,
                        MakeEmpty make_empty) {
  std::map<std::string, const T*> by_day;
  for (const T& e : list) by_day[e.dt] = &e;
  const int64_t days = DaysBetween(dt_start, dt_end);
  std::vector<T> out;
  if (days < 0) return out;
  out.reserve(static_cast<size_t>(days) + 1);
  for (int64_t i = 0; i <= days; ++i) {
    std::string day = mirel::AddDays(dt_start, static_cast<long>(i));
    auto it = by_day.find(day);
    out.push_back(it != by_day.end() ? *it->second : make_empty(day));
  }
  return out;
}

}  // namespace abacus::models
