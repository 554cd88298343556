// Conversions of result cells: the drivers hand back DECIMAL sums as text
// or double, flags as integers, DATETIME as text, so typed reads must
// convert exactly or refuse.
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "platform/db/rows.h"
#include "platform/db/value.h"

namespace platform::db {
namespace {

// Catches lossy reads: a fractional or out-of-range value must not come back
// as some other integer.
TEST(ValueTest, IntegerReadsConvertExactlyOrRefuse) {
  struct Case {
    Value v;
    std::optional<int64_t> i;
    std::optional<uint64_t> u;
  };
  const Case cases[] = {
      {Value(int64_t{-5}), -5, std::nullopt},
      {Value(uint64_t{std::numeric_limits<uint64_t>::max()}), std::nullopt, std::numeric_limits<uint64_t>::max()},
      {Value("123"), 123, 123},
      {Value("123.00"), 123, 123},  // MySQL DECIMAL text of SUM()
      {Value("1.5"), std::nullopt, std::nullopt},
      {Value("-7"), -7, std::nullopt},
      {Value("12abc"), std::nullopt, std::nullopt},
      {Value(""), std::nullopt, std::nullopt},
      {Value(3.0), 3, 3},
      {Value(3.25), std::nullopt, std::nullopt},
      {Value(9.3e18), std::nullopt, uint64_t{9300000000000000000ull}},
      {Value(true), 1, 1},
      {Value(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.AsInt64(), c.i) << c.v.DebugString();
    EXPECT_EQ(c.v.AsUint64(), c.u) << c.v.DebugString();
  }
}

TEST(ValueTest, TextAndFlagReads) {
  EXPECT_EQ(Value(0.1).AsString(), "0.1");  // shortest exact form, not 0.10000000000000001
  EXPECT_EQ(Value(int64_t{-3}).AsString(), "-3");
  EXPECT_EQ(Value().AsString(), std::nullopt);
  EXPECT_EQ(Value("").AsString(), "");  // empty text is not NULL
  EXPECT_EQ(Value(int64_t{2}).AsBool(), true);
  EXPECT_EQ(Value("0").AsBool(), false);
  EXPECT_EQ(Value("yes").AsBool(), std::nullopt);
  EXPECT_EQ(Value("2.5").AsDouble(), 2.5);
}

// Catches a wrong zone or field order in the DATETIME text conversion.
TEST(ValueTest, DateTimeTextRoundTripsInUtcAndLocalTime) {
  EXPECT_EQ(ParseDateTime("2023-11-14 22:13:20", true), 1700000000);
  EXPECT_EQ(ParseDateTime("2023-11-14T22:13:20.123456", true), 1700000000);
  EXPECT_EQ(FormatDateTime(1700000000, true), "2023-11-14 22:13:20");
  EXPECT_EQ(ParseDateTime("0000-00-00 00:00:00", true), 0);
  for (const char* bad : {"", "2023-11-14", "2023-13-01 00:00:00", "2023-11-14 22:13:2x", "2023/11/14 22:13:20"})
    EXPECT_EQ(ParseDateTime(bad, true), std::nullopt) << bad;

  setenv("TZ", "CST-8", 1);  // eight hours east, no daylight saving
  tzset();
  EXPECT_EQ(FormatDateTime(1700000000, false), "2023-11-15 06:13:20");
  EXPECT_EQ(ParseDateTime("2023-11-15 06:13:20", false), 1700000000);
  unsetenv("TZ");
  tzset();
}

TEST(RowsTest, CellsByIndexAndCaseInsensitiveName) {
  Rows rows({"id", "Size", "note"}, true);
  rows.AddRow({Value("a"), Value(int64_t{10}), Value()});
  rows.AddRow({Value("b"), Value("20"), Value("x")});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Uint64("size"), 20u);
  EXPECT_EQ(rows[0].Int64(1), 10);
  EXPECT_TRUE(rows[0].IsNull("note"));
  EXPECT_EQ(rows[0].String("note"), std::nullopt);
  EXPECT_EQ(rows[0].String("missing"), std::nullopt);
  EXPECT_EQ(rows[0].Int64(size_t{7}), std::nullopt);
  int n = 0;
  for (auto row : rows) n += row.String("id").has_value();
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace platform::db
