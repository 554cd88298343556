/*
 * Checks date and time text against UTC seconds in both directions, and the arithmetic built on
 * it. The strict readers accept only the full zero-padded layout, while DtPatch also takes short
 * fields and fills them out. Unreadable input is refused, or replaced by 0001-01-01 in functions
 * that must return a value, so that date runs through many expected results.
 */
#include "mirel/utils/datetime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "mirel/tests/log_capture.h"

namespace mirel {
namespace {

using mirel_test::LogCapture;

// Catches lenient readers (short fields, impossible days, out-of-range
// times) and local-time instead of UTC conversions.
TEST(ParseDateTime, Cases) {
  struct Case {
    const char* text;
    int64_t want;  // kZeroTimeUnix: refused
  };
  const Case cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"2026-03-05 07:04:09", 1772694249},
      {"2020-02-29 23:59:59", 1583020799},
      {"0001-01-01 00:00:00", kZeroTimeUnix},
      {"2019-02-29 00:00:00", kZeroTimeUnix},
      {"2020-13-01 00:00:00", kZeroTimeUnix},
      {"2020-01-01 24:00:00", kZeroTimeUnix},
      {"2020-01-01 00:60:00", kZeroTimeUnix},
      {"2020-01-01 00:00:60", kZeroTimeUnix},
      {"2020-1-01 00:00:00", kZeroTimeUnix},
      {"2020-01-01T00:00:00", kZeroTimeUnix},
      {"2020-01-01 00:00:00 ", kZeroTimeUnix},
      {"2020-01-01", kZeroTimeUnix},
      {"", kZeroTimeUnix},
  };
  // A refused text becomes kZeroTimeUnix, the same number that the real date 0001-01-01 00:00:00
  // gives.
  for (const auto& c : cases) EXPECT_EQ(ParseDateTime(c.text).value_or(kZeroTimeUnix), c.want) << c.text;
}

TEST(Str2TimeStampL, LogsUnreadableText) {
  LogCapture log;
  EXPECT_EQ(Str2TimeStampL("2026-03-05 07:04:09"), 1772694249);
  EXPECT_EQ(log.Count(LogLevel::kCritical), 0u);
  // This is 0001-01-01 00:00:00 UTC in Unix seconds.
  EXPECT_EQ(Str2TimeStampL("nonsense"), -62135596800);
  EXPECT_GT(log.Count(LogLevel::kCritical), 0u);
}

// The edge cases of day, hour and minute arithmetic: leap days, year ends,
// negative steps and the 0001-01-01 fallback for unreadable input.
TEST(DateArithmetic, Cases) {
  EXPECT_EQ(AddOneDay("2020-02-28"), "2020-02-29");
  EXPECT_EQ(AddOneDay("2019-02-28"), "2019-03-01");
  EXPECT_EQ(AddOneDay("2020-12-31"), "2021-01-01");
  // The text falls back to 0001-01-01, and the day is then added to that.
  EXPECT_EQ(AddOneDay("garbage"), "0001-01-02");
  EXPECT_EQ(AddOneDay(""), "0001-01-02");
  EXPECT_EQ(AddDays("2020-03-01", -1), "2020-02-29");
  EXPECT_EQ(AddDays("2020-01-01", 366), "2021-01-01");
  // The span crosses 29 February 2000, so going back 366 days lands on the same day a year
  // earlier.
  EXPECT_EQ(AddDays("2000-03-01", -366), "1999-03-01");
  EXPECT_EQ(AddOneHour("2020-12-31 23:30:00"), "2021-01-01 00:30:00");
  EXPECT_EQ(AddOneHour("bad"), "0001-01-01 01:00:00");
  EXPECT_EQ(AddMinute("2020-12-31 23:59:00", 1), "2021-01-01 00:00:00");
  EXPECT_EQ(AddMinute("2021-01-01 00:00:00", -1), "2020-12-31 23:59:00");
  EXPECT_EQ(TimeStamp2StrL(0), "1970-01-01 00:00:00");
  // Times before 1970 must round down to the previous day; plain truncating division would leave
  // them on 1970-01-01.
  EXPECT_EQ(TimeStamp2StrL(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(TimeStamp2StrL(kZeroTimeUnix), "0001-01-01 00:00:00");
  EXPECT_EQ(TimeStamp2StrL(253402300799), "9999-12-31 23:59:59");
}

TEST(GetTimeStr, TenMinuteSteps) {
  // A step is 60*60/6 = 600 s, so three steps move the time on by 30 minutes and -1 moves it back
  // by 10.
  EXPECT_EQ(GetTimeStr("2020-01-01 00:00:00", 60, 6, 3), "2020-01-01 00:30:00");
  EXPECT_EQ(GetTimeStr("2020-01-01 00:00:00", 60, 6, -1), "2019-12-31 23:50:00");
  // 60*60/7 = 514 s per step, truncated.
  EXPECT_EQ(GetTimeStr("2020-01-01 00:00:00", 60, 7, 1), "2020-01-01 00:08:34");
  // -3600/7 is cut towards zero to -514 s; rounding down to -515 would end in :25.
  EXPECT_EQ(GetTimeStr("2020-01-01 00:00:00", -60, 7, 1), "2019-12-31 23:51:26");
}

TEST(DtDiff, Seconds) {
  // The result is the second time minus the first, so swapped arguments turn the sign.
  EXPECT_EQ(DtDiff("2020-01-01 00:00:00", "2020-01-02 00:00:01").count(), 86401);
  EXPECT_EQ(DtDiff("2020-01-02 00:00:00", "2020-01-01 00:00:00").count(), -86400);
}

TEST(DtPatch, Cases) {
  // Missing zeros are filled in, but a short year is not moved to a century: 19 becomes 0019. An
  // unreadable year comes out as 0000, whereas an unreadable month is refused.
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"2019-3-5", "2019-03-05"},
      {"19-3-5", "0019-03-05"},
      {"2019-03-05", "2019-03-05"},
      {"2020-2-29", "2020-02-29"},
      {"2019-2-30", nullptr},
      {"2019-2-29", nullptr},
      {"2019-13-1", nullptr},
      {"2019-0-1", nullptr},
      {"2019-1-32", nullptr},
      {"2019-1-0", nullptr},
      {"2019-1", nullptr},
      {"2019-1-1-1", nullptr},
      {"", nullptr},
      {"2019-001-0001", nullptr},  // longer than 10
      {"x-1-1", "0000-01-01"},
      {"2019-a-1", nullptr},
      {"--", nullptr},
  };
  for (const auto& c : cases) {
    auto got = DtPatch(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text << " -> " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(DtCheck, Cases) {
  EXPECT_TRUE(DtCheck("2024-02-29"));
  EXPECT_FALSE(DtCheck("2023-02-29"));
  // A real date, but the month lacks its zero, which DtCheck does not forgive.
  EXPECT_FALSE(DtCheck("2024-2-29"));
  EXPECT_FALSE(DtCheck("2024-02-29 00:00:00"));
}

TEST(Now, IsUtcAndWholeSeconds) {
  // Reading the clock before and after brackets the result, so the check holds however slowly the
  // test runs.
  int64_t before = std::time(nullptr);
  int64_t got = GetNowUTC2Num();
  int64_t after = std::time(nullptr);
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(GetNowUTC2().size(), 19u);
  EXPECT_TRUE(ParseDateTime(GetNowUTC(kDateTimeLayout)).has_value());
  // Two seconds of slack allow the clock to tick between the calls.
  EXPECT_LE(std::abs(TimeDiff(before)), 2);
}

}  // namespace
}  // namespace mirel
