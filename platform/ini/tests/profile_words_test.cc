// The profile value forms as tables: every boolean word, the case forms
// that are not words, and decimal, hexadecimal and octal integers at their
// edges.
#include "platform/ini/profile_words.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform::ini {
namespace {

// Catches: a missing word, and a case-insensitive compare that lets "tRUE"
// or "Y" through.
TEST(ProfileWords, Booleans) {
  for (const char* w : {"1", "t", "T", "y", "true", "TRUE", "True", "yes", "YES", "Yes", "on", "ON", "On"}) {
    auto b = ParseBoolWord(w);
    ASSERT_TRUE(b.ok()) << w;
    EXPECT_TRUE(*b) << w;
  }
  for (const char* w : {"0", "f", "F", "n", "false", "FALSE", "False", "no", "NO", "No", "off", "OFF", "Off"}) {
    auto b = ParseBoolWord(w);
    ASSERT_TRUE(b.ok()) << w;
    EXPECT_FALSE(*b) << w;
  }
  for (const char* w : {"", "tRUE", "Y", "N", "oN", "2", " true", "true ", "yes!", "01"}) {
    EXPECT_EQ(ParseBoolWord(w).status().code(), Code::kInvalid) << w;
  }
}

// Catches: octal read as decimal, "0x" without digits taken as 0, a sign
// lost, and overflow wrapping instead of failing.
TEST(ProfileWords, Integers) {
  struct Row {
    const char* text;
    int64_t value;
  };
  const Row good[] = {
      {"0", 0},
      {"7", 7},
      {"100", 100},
      {"-12", -12},
      {"+12", 12},
      {"010", 8},
      {"-010", -8},
      {"00", 0},
      {"0x1f", 31},
      {"0X1F", 31},
      {"-0x10", -16},
      {"0777", 511},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& r : good) {
    auto n = ParseIntLiteral(r.text);
    ASSERT_TRUE(n.ok()) << r.text << ": " << n.status().ToString();
    EXPECT_EQ(*n, r.value) << r.text;
  }
  for (const char* t : {"", "-", "+", "08", "09", "0x", "0xg", "1e3", " 1", "1 ", "1.5", "--1", "+-1", "0x-1",
                        "9223372036854775808", "-9223372036854775809", "0x8000000000000000", "abc"}) {
    EXPECT_EQ(ParseIntLiteral(t).status().code(), Code::kInvalid) << t;
  }
}

// Catches: a required key that silently takes a default, an empty value
// passing as false, and a default not applied to a bad value.
TEST(ProfileWords, DocumentReaders) {
  auto doc = Document::Parse(
      "[db]\nshow_sql = T\nempty =\nbad = tRUE\n"
      "[redis]\nmax_idles = 0x10\nidle = 012\nhuge = 0x7fffffffffff\nword = ten\n");
  ASSERT_TRUE(doc.ok());

  EXPECT_TRUE(*ReadBoolWord(*doc, "db", "show_sql"));
  EXPECT_EQ(ReadBoolWord(*doc, "db", "absent").status().code(), Code::kNotFound);
  EXPECT_EQ(ReadBoolWord(*doc, "db", "empty").status().code(), Code::kNotFound);
  auto bad = ReadBoolWord(*doc, "db", "bad");
  EXPECT_EQ(bad.status().code(), Code::kInvalid);
  EXPECT_EQ(bad.status().message(), "[db] bad: 'tRUE' is not a boolean");

  EXPECT_TRUE(BoolWordOr(*doc, "db", "bad", true));
  EXPECT_FALSE(BoolWordOr(*doc, "db", "absent", false));
  EXPECT_TRUE(BoolWordOr(*doc, "db", "show_sql", false));

  EXPECT_EQ(*ReadIntLiteral32(*doc, "redis", "max_idles"), 16);
  EXPECT_EQ(*ReadIntLiteral(*doc, "redis", "idle"), 10);
  EXPECT_EQ(*ReadIntLiteral(*doc, "redis", "huge"), 0x7fffffffffffLL);
  EXPECT_EQ(ReadIntLiteral32(*doc, "redis", "huge").status().code(), Code::kInvalid);
  EXPECT_EQ(ReadIntLiteral(*doc, "redis", "word").status().message(), "[redis] word: 'ten' is not an integer");
  EXPECT_EQ(ReadIntLiteral(*doc, "nosection", "x").status().code(), Code::kNotFound);
  EXPECT_EQ(IntLiteralOr(*doc, "redis", "word", 100), 100);
  EXPECT_EQ(IntLiteralOr(*doc, "redis", "idle", 100), 10);
}

}  // namespace
}  // namespace platform::ini
