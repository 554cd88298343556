// The service log's standard-error line.
#include "mirel/utils/log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirel {
namespace {

// Catches: a logged value with CR LF (a recipient, a request field)
// writing a second, forged line on standard error.
TEST(MirelLogTest, ControlCharactersStayOnOneLine) {
  SetLogOutput(nullptr);
  ::testing::internal::CaptureStderr();
  Log(LogLevel::kError, "query for a@x.test\r\n2026-01-01 00:00:00 [info] forged\t\x01");
  std::string got = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
  EXPECT_NE(got.find("[error] query for a@x.test\\r\\n2026-01-01 00:00:00 [info] forged\\t\\x01\n"), std::string::npos)
      << got;
}

}  // namespace
}  // namespace mirel
