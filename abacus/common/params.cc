// Parameter rules.
#include "abacus/common/params.h"

#include <charconv>
#include <cmath>

#include "mirel/utils/datetime.h"

namespace abacus {

// Turns query text into checked values, reporting bad input through the result and leaving the
// reply to the caller. A bad date is nullopt, but a bad integer is 0 and so looks the same as a
// real zero.
std::optional<std::string> NormaliseDate(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  return mirel::DtPatch(text);
}

int64_t ReadInt(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped: "+5" reads as 5. "+-5" keeps its plus and
  // reads as 0, not -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

bool ValidTimeZone(int64_t time_zone) { return time_zone >= -12 && time_zone <= 12; }

int64_t DaysBetween(const std::string& dt_start, const std::string& dt_end) {
  auto d = mirel::DtDiff(dt_start + " 00:00:00", dt_end + " 00:00:00");
  // Both times are midnight, so a difference of 172800 gives 2.
  return std::llround(static_cast<double>(d.count()) / 86400.0);
}

}  // namespace abacus
