/*
 * Takes Result through both outcomes, using a halving function that refuses odd numbers.
 */
#include "platform/base/result.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

Result<int> half(int v) {
  // -3 % 2 is -1, which also counts as true, so negative odd numbers are refused too.
  if (v % 2) return Status(Code::kInvalid, "odd");
  return v / 2;
}

TEST(Result, ValueOrStatus) {
  auto a = half(4);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 2);
  EXPECT_TRUE(a.status().ok());
  auto b = half(3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.status().code(), Code::kInvalid);
  EXPECT_EQ(b.status().ToString(), "invalid: odd");
  EXPECT_EQ(b.value_or(-1), -1);
}

}  // namespace
}  // namespace platform
