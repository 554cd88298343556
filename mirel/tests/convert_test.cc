/*
 * Checks the conversions between text, numbers and JSON and the small text helpers, mostly through
 * tables of inputs and expected results. Failing conversions return a fallback value instead of an
 * error, so the log is the other half of the result: a LogCapture is opened before the call and
 * its lines are counted afterwards. The text helpers are held to counting characters, not bytes.
 */
#include "mirel/utils/convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "mirel/tests/log_capture.h"

namespace mirel {
namespace {

using mirel_test::LogCapture;

// Catches parsers that accept trailing junk, lose the sign, wrap on
// overflow instead of clamping, or log for the silent empty text.
TEST(Atoi, Cases) {
  // The logged flag says whether a critical line is expected. The largest and smallest 64-bit
  // values parse silently, while one step beyond gives the same number with a log line.
  struct Case {
    const char* text;
    int64_t want;
    bool logged;
  };
  const Case cases[] = {
      {"", 0, false},
      {"0", 0, false},
      {"42", 42, false},
      {"+7", 7, false},
      {"-15", -15, false},
      {"007", 7, false},
      {"12a", 0, true},
      {"a12", 0, true},
      {" 1", 0, true},
      {"1 ", 0, true},
      {"-", 0, true},
      {"+", 0, true},
      {"1.5", 0, true},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), false},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), false},
      {"9223372036854775808", std::numeric_limits<int64_t>::max(), true},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min(), true},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max(), true},
  };
  for (const auto& c : cases) {
    for (bool wide : {false, true}) {
      // A new capture for each call keeps a line logged by an earlier row from counting here.
      LogCapture log;
      int64_t got = wide ? Atoi64(c.text) : Atoi(c.text);
      EXPECT_EQ(got, c.want) << c.text;
      EXPECT_EQ(log.Count(LogLevel::kCritical) > 0, c.logged) << c.text;
    }
  }
}

TEST(Atoi, FailureNamesTheText) {
  LogCapture log;
  EXPECT_EQ(Atoi("12a"), 0);
  EXPECT_TRUE(log.Has("\"12a\"")) << "the log line must say which text failed";
}

TEST(Itoa, Cases) {
  EXPECT_EQ(Itoa(0), "0");
  EXPECT_EQ(Itoa(-12), "-12");
  // This value has no positive counterpart in 64 bits, so code that negates first and then prints
  // digits would overflow.
  EXPECT_EQ(Itoa64(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// Catches round-half-up or truncation instead of banker's rounding.
TEST(F64toa, RoundsHalfToEven) {
  struct Case {
    double x;
    const char* want;
  };
  // 2.5 and 3.5 both lie halfway and go to the even neighbours 2 and 4; 1.4999 and 1.5001 simply
  // go to the nearest. 1e15 must be written out without an exponent.
  const Case cases[] = {{2.5, "2"},
                        {3.5, "4"},
                        {-2.5, "-2"},
                        {0.5, "0"},
                        {1.4999, "1"},
                        {1.5001, "2"},
                        {0, "0"},
                        {1e15, "1000000000000000"},
                        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                        {std::numeric_limits<double>::infinity(), "+Inf"},
                        {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& c : cases) EXPECT_EQ(F64toa(c.x), c.want) << c.x;
}

// Catches padding that ignores the sign or truncates wide numbers.
TEST(ItoaZero, Cases) {
  EXPECT_EQ(ItoaZero(7, 3), "007");
  // The sign counts towards the width, so -5 at width 3 gets a single zero.
  EXPECT_EQ(ItoaZero(-5, 3), "-05");
  EXPECT_EQ(ItoaZero(12345, 3), "12345");
  EXPECT_EQ(ItoaZero(19, 4), "0019");
  EXPECT_EQ(ItoaZero(3, 0), "3");
}

TEST(ObjToStr, EncodesAndFailsQuietly) {
  LogCapture log;
  EXPECT_EQ(ObjToStr(nlohmann::json{{"a", 1}}), R"({"a":1})");
  // A null value gives empty text too, but without an error line, unlike the encoding failure
  // below.
  EXPECT_EQ(ObjToStr(nlohmann::json()), "");
  EXPECT_EQ(log.Count(LogLevel::kError), 0u);
  // Invalid UTF-8 cannot be encoded: empty text and an error line.
  EXPECT_EQ(ObjToStr(nlohmann::json(std::string("\xff\xfe"))), "");
  EXPECT_EQ(log.Count(LogLevel::kError), 1u);
}

TEST(Args2Str, Cases) {
  EXPECT_EQ(Args2Str(), "");
  EXPECT_EQ(Args2Str(7, std::string("x")), "7,x,");
  // Every argument is followed by a comma, the last included. Integers and strings appear by
  // value, while a double or bool appears as its type name.
  EXPECT_EQ(Args2Str(5, "x", 2.5), "5,x,double,");
  EXPECT_EQ(Args2Str(int64_t{-9}, nullptr, std::nullopt), "-9,<nil>,<nil>,");
  EXPECT_EQ(Args2Str(std::string_view("sv"), true), "sv,bool,");
}

// Catches slicing by bytes instead of characters.
TEST(Substring, Cases) {
  // The range counts characters from start up to but not including end. A range that is negative,
  // reversed or past the end gives empty text and is not cut to fit: 2 to 5 of "abc" is "", not
  // "c". An invalid byte counts as one character.
  struct Case {
    const char* text;
    long start, end;
    const char* want;
  };
  const Case cases[] = {
      {"héllo", 1, 3, "él"}, {"abc", 2, 5, ""}, {"abc", 0, 3, "abc"}, {"abc", -1, 2, ""},     {"abc", 2, 1, ""},
      {"abc", 1, 1, ""},     {"abc", 3, 3, ""}, {"", 0, 0, ""},       {"日本語", 2, 3, "語"}, {"a\xffz", 1, 2, "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Substring(c.text, c.start, c.end), c.want) << c.text;
}

TEST(NvlStr, TrimsUnicodeSpace) {
  EXPECT_EQ(NvlStr("  a b \t\n"), "a b");
  // An ideographic space in front and a no-break space behind must go as well, not just ASCII
  // blanks.
  EXPECT_EQ(NvlStr("\u3000x\u00a0"), "x");
  EXPECT_EQ(NvlStr(" \u2003 "), "");
  EXPECT_EQ(NvlStr("é"), "é");
}

TEST(Len, CountsCharacters) {
  EXPECT_EQ(Len(""), 0);
  EXPECT_EQ(Len("héllo"), 5);
  EXPECT_EQ(Len("日本語"), 3);
  // Neither byte is valid UTF-8, and each counts as one character.
  EXPECT_EQ(Len("\xff\xfe"), 2);
}

TEST(IsEmail, Cases) {
  struct Case {
    const char* text;
    bool want;
  };
  // The domain needs a dot and may have no empty part, which rules out "x..com" and a trailing
  // dot. A part made only of a hyphen is accepted.
  const Case cases[] = {
      {"a.b_c-d@x.com", true}, {"u@mail.example.org", true},
      {"u@localhost", false},  {"@x.com", false},
      {"u@x..com", false},     {"u@x.com.", false},
      {"u@@x.com", false},     {"u x@y.com", false},
      {"u@x.c+m", false},      {"", false},
      {"u@-.-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmail(c.text), c.want) << c.text;
}

TEST(IsLetterNumber, Cases) {
  EXPECT_TRUE(IsLetterNumber("Abc123"));
  // Backslash is escaped for C++, so it stands for one character of the set.
  EXPECT_TRUE(IsLetterNumber("~!@#%&_<>,/|{}\\.+$*()^?[]"));
  EXPECT_FALSE(IsLetterNumber(""));
  EXPECT_FALSE(IsLetterNumber("a b"));
  EXPECT_FALSE(IsLetterNumber("a-b"));  // '-' is not in the set
  EXPECT_FALSE(IsLetterNumber("a=b"));
  EXPECT_FALSE(IsLetterNumber("é"));
}

}  // namespace
}  // namespace mirel
