#include "platform/base/json_depth.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::string nested(size_t levels, const std::string& open, const std::string& close) {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += open;
  for (size_t i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    size_t max;
    bool within;
  };
  const Case cases[] = {
      {"", 0, true},
      {"17", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"{\"a\":[1,{\"b\":2}]}", 3, true},
      {"{\"a\":[1,{\"b\":2}]}", 2, false},
      // brackets inside strings, also after an escaped quote, do not count
      {"[\"[[[{{{\"]", 1, true},
      {"[\"\\\"[[[\"]", 1, true},
      {"[\"\\\\\",[[]]]", 2, false},
      // siblings do not add up
      {"[[],[],[],[]]", 2, true},
      // stray closers do not make room for more openers
      {"]]]][[", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonDepthWithin(c.text, c.max), c.within) << c.text << " max " << c.max;
  }
}

// The bound holds at exactly kMaxJsonDepth and fails one level deeper, and a
// million levels are scanned without recursion.
TEST(JsonDepth, DefaultBoundAndVeryDeepText) {
  EXPECT_TRUE(JsonDepthWithin(nested(kMaxJsonDepth, "[", "]")));
  EXPECT_FALSE(JsonDepthWithin(nested(kMaxJsonDepth + 1, "[", "]")));
  EXPECT_FALSE(JsonDepthWithin(nested(1000000, "{\"a\":", "}")));
}

}  // namespace
}  // namespace platform
