// Marking activity bitmaps.
#include "statistics/biz_hour/activity.h"

#include <algorithm>

#include "mirel/utils/datetime.h"

namespace statistics::biz_hour {

// Clamping both ends keeps every index below 3600, as bitset::set throws past the end. An empty or
// inverted range marks nothing.
void ActivityBitmap::Mark(int64_t from, int64_t to) {
  from = std::clamp<int64_t>(from, 0, kHourSeconds);
  to = std::clamp<int64_t>(to, 0, kHourSeconds);
  for (int64_t k = from; k < to; ++k) bits_.set(static_cast<size_t>(k));
}

void ActivityBitmap::MarkRow(int64_t hour_start, std::string_view start_at, std::string_view finish_at) {
  auto finish = mirel::ParseDateTime(finish_at);
  if (!finish) return;
  int64_t start = mirel::ParseDateTime(start_at).value_or(hour_start);
  if (start > *finish) return;
  // With an hour start of 7200, a row from 7000 to 7260 marks seconds 0 to 59.
  Mark(std::max(start, hour_start) - hour_start, std::min(*finish, hour_start + kHourSeconds) - hour_start);
}

}  // namespace statistics::biz_hour
