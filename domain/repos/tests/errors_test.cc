// ErrNotFound tells a missing record from every other failure.
#include "domain/repos/errors.h"

#include <gtest/gtest.h>

namespace domain::repos {
namespace {

// Catches a caller that takes the database's own "no such thing" (or any
// kNotFound) for a missing record.
TEST(ErrNotFoundTest, OnlyItselfMatches) {
  EXPECT_TRUE(IsNotFound(ErrNotFound()));
  EXPECT_EQ(ErrNotFound().message(), "not found");
  EXPECT_EQ(ErrNotFound().code(), platform::Code::kNotFound);
  const platform::Status others[] = {
      platform::Status::Ok(),
      {platform::Code::kNotFound, "no company row matches"},
      {platform::Code::kNotFound, "model not existed"},
      {platform::Code::kIo, "not found"},
  };
  for (const auto& s : others) EXPECT_FALSE(IsNotFound(s)) << s.ToString();
}

}  // namespace
}  // namespace domain::repos
