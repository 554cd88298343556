// The hourly figures of one root user, or of one user within one project,
// as the per-user pass accumulates them, and how two of them merge.
#pragma once

#include <array>
#include <cstdint>

#include "statistics/biz_hour/activity.h"

namespace statistics::biz_hour {

inline constexpr int kSizeBuckets = 9;

// The figures of cr_data_by_root_user_hour (and, keyed by project and
// user, of cr_data_by_project_user_hour). A zero bit rate means none seen.
struct BeanDataByRootUserHour {
  int64_t TrafficUp = 0;
  int64_t TrafficDown = 0;
  int64_t MaxBitrateUp = 0;
  int64_t MaxBitrateDown = 0;
  int64_t MinBitrateUp = 0;
  int64_t MinBitrateDown = 0;
  std::array<int64_t, kSizeBuckets> FileCntUpS{};  // s1 .. s9
  int64_t FileCntUp = 0;
  int64_t FileCntDown = 0;
  int64_t PackageCntUp = 0;
  int64_t PackageCntDown = 0;
  int64_t TaskCntUp = 0;
  int64_t TaskCntDown = 0;
  int64_t Size = 0;
  ActivityBitmap PeriodStrUp;
  ActivityBitmap PeriodStrDown;

  // Sums add, maxima take the greater, minima the smaller non-zero one,
  // bitmaps OR. Order-independent: merging in any order gives one result.
  void Merge(const BeanDataByRootUserHour& other);
};
using BeanDataByProjectUserHour = BeanDataByRootUserHour;

// 0 for s1 (below 10 MiB) ... 7 for s8 (below 10 GiB), 8 for s9 (10 GiB and
// more); a negative size is below every limit.
int SizeBucket(int64_t size);

// The lower non-zero bit rate of the two; 0 only when both are 0.
int64_t MinNonZero(int64_t a, int64_t b);

}  // namespace statistics::biz_hour
