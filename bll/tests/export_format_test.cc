// The export cells' texts, as tables of input and expected text.
#include "bll/export_format.h"

#include <gtest/gtest.h>

namespace bll {
namespace {

// Catches: a unit switched one step early or late, a lost zero part, and a
// negative duration printed instead of left empty.
TEST(ExportFormat, DurationAtEachUnitBoundary) {
  const std::pair<int64_t, const char*> cases[] = {
      {-1, ""},
      {0, "0s"},
      {59, "59s"},
      {60, "1m0s"},
      {3599, "59m59s"},
      {3600, "1h0m0s"},
      {86399, "23h59m59s"},
      {86400, "1d0h0m0s"},
      {90061, "1d1h1m1s"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DurationFormat(in), out) << in;
}

// Catches: a speed unit chosen at the wrong power of 1024 and the plain
// number not used from 1024 Gbps on.
TEST(ExportFormat, SpeedAtEachUnitBoundary) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0bps"},           {1023, "1023bps"},        {1024, "1.00Kbps"},
      {1048576, "1.00Mbps"}, {1073741824, "1.00Gbps"}, {1099511627776, "1099511627776bps"},
      {-5, "-5bps"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SpeedFormat(in), out) << in;
}

// Catches: sizes rounded instead of printed with two decimals, and the
// tebibyte case printed in a unit.
TEST(ExportFormat, FileSizes) {
  const std::pair<int64_t, const char*> sizes[] = {
      {5, "5B"}, {1023, "1023B"}, {1536, "1.50KB"}, {1073741824, "1.00GB"}, {1099511627776, "1099511627776B"},
  };
  for (const auto& [in, out] : sizes) EXPECT_EQ(FileFizeFormat(in), out) << in;
  const std::pair<int64_t, const char*> mb[] = {{1572864, "1.50"}, {0, "0.00"}, {1048576 * 3, "3.00"}};
  for (const auto& [in, out] : mb) EXPECT_EQ(FileSizeFormatForMB(in), out) << in;
}

// Catches: leading zeros on month and day, a local-time rendering, the
// offset applied to the duration, and unset times printed.
TEST(ExportFormat, TimesAndDurations) {
  const int64_t t = 1562284989;  // 2019-07-05 00:03:09 UTC
  EXPECT_EQ(CellTime(t, 0), "2019-7-5 00:03:09");
  EXPECT_EQ(CellTime(t, 28800), "2019-7-5 08:03:09");
  EXPECT_EQ(CellTime(1577836799, 1), "2020-1-1 00:00:00");
  EXPECT_EQ(CellTime(0, 28800), "");
  EXPECT_EQ(CellTime(-3, 28800), "");
  EXPECT_EQ(CellDuration(t, t), "0s");
  EXPECT_EQ(CellDuration(t, t - 1), "");
  EXPECT_EQ(CellDuration(t, t + 3661), "1h1m1s");
}

// Catches: a percentage rounded up, or a zero total dividing by zero.
TEST(ExportFormat, Percent) {
  const std::tuple<int64_t, int64_t, int64_t> cases[] = {
      {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {0, 0, 0}, {29, 100, 29}, {1, 7, 14}, {7, 7, 100},
  };
  for (const auto& [done, total, pct] : cases) EXPECT_EQ(Percent(done, total), pct) << done << "/" << total;
}

}  // namespace
}  // namespace bll
