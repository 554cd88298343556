// Activity bitmaps: one mark per second of an hour during which at least
// one transfer of a key was running. Marks come from full timestamps, so a
// row that began in an earlier hour marks from the hour's start.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

namespace statistics::biz_hour {

inline constexpr int kHourSeconds = 3600;

class ActivityBitmap {
 public:
  // Marks seconds [from, to) of the hour, both clamped to 0..3600.
  void Mark(int64_t from, int64_t to);
  // Marks the seconds a row ran: from max(start_at, hour start) up to
  // min(finish_at, hour end), counted from the hour start; the second of
  // the finish is not marked. A row whose start lies after its finish, or
  // whose finish cannot be read, marks nothing; an unreadable start counts
  // as the hour start.
  void MarkRow(int64_t hour_start, std::string_view start_at, std::string_view finish_at);
  // Character-wise OR with another bitmap.
  void Merge(const ActivityBitmap& other) { bits_ |= other.bits_; }
  // Seconds marked, 0 to 3600.
  int64_t Count() const { return static_cast<int64_t>(bits_.count()); }
  bool Test(int second) const { return bits_.test(static_cast<size_t>(second)); }

 private:
  std::bitset<kHourSeconds> bits_;
};

}  // namespace statistics::biz_hour
