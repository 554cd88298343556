// Merging figures and the file size classes.
#include "statistics/biz_hour/figures.h"

#include <algorithm>

namespace statistics::biz_hour {

// A plain minimum would let an unset 0 win. Here 0 and 800 give 800, and 500 and 800 give 500.
int64_t MinNonZero(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

int SizeBucket(int64_t size) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  constexpr int64_t kGiB = int64_t{1} << 30;
  constexpr std::array<int64_t, kSizeBuckets - 1> kLimits = {10 * kMiB, 100 * kMiB, 200 * kMiB, 500 * kMiB,
                                                             1 * kGiB,  2 * kGiB,   5 * kGiB,   10 * kGiB};
  for (size_t i = 0; i < kLimits.size(); ++i) {
    // Limits are exclusive: 150 MiB fails 10 and 100 and stops at 200, giving 2, while exactly 10
    // MiB gives 1.
    if (size < kLimits[i]) return static_cast<int>(i);
  }
  return kSizeBuckets - 1;
}

// Merging into a fresh entry yields the other's figures unchanged. The bitmaps are merged rather
// than their counts, so two transfers over the same 60 seconds still count 60. A new figure needs
// a line here, or it is lost when slices merge.
void BeanDataByRootUserHour::Merge(const BeanDataByRootUserHour& o) {
  TrafficUp += o.TrafficUp;
  TrafficDown += o.TrafficDown;
  MaxBitrateUp = std::max(MaxBitrateUp, o.MaxBitrateUp);
  MaxBitrateDown = std::max(MaxBitrateDown, o.MaxBitrateDown);
  MinBitrateUp = MinNonZero(MinBitrateUp, o.MinBitrateUp);
  MinBitrateDown = MinNonZero(MinBitrateDown, o.MinBitrateDown);
  for (int i = 0; i < kSizeBuckets; ++i) FileCntUpS[i] += o.FileCntUpS[i];
  FileCntUp += o.FileCntUp;
  FileCntDown += o.FileCntDown;
  PackageCntUp += o.PackageCntUp;
  PackageCntDown += o.PackageCntDown;
  TaskCntUp += o.TaskCntUp;
  TaskCntDown += o.TaskCntDown;
  Size += o.Size;
  PeriodStrUp.Merge(o.PeriodStrUp);
  PeriodStrDown.Merge(o.PeriodStrDown);
}

}  // namespace statistics::biz_hour
