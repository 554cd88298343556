#include "mirel/utils/check_err.h"

#include <gtest/gtest.h>

#include <functional>

#include "mirel/tests/log_capture.h"

namespace mirel {
namespace {

using mirel_test::LogCapture;
using platform::Code;
using platform::Status;

TEST(CheckErr, OkStatusDoesNothing) {
  LogCapture log;
  EXPECT_FALSE(CheckErr(Status::Ok(), kCheckLog));
  EXPECT_TRUE(log.Lines().empty());
}

// Catches a reporter that names its own file instead of the caller's place.
TEST(CheckErr, NamesTheCallersPlaceAndStack) {
  for (int mode : {kCheckStop, kCheckLog}) {
    LogCapture log;
    int line = __LINE__ + 1;
    EXPECT_TRUE(CheckErr(Status(Code::kIo, "boom"), mode));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::kCritical);
    EXPECT_EQ(lines[0].text, std::string("boom -- ") + __FILE__ + ":" + std::to_string(line));
    EXPECT_EQ(lines[1].level, LogLevel::kCritical);
    EXPECT_NE(lines[1].text.find("#0 "), std::string::npos);
  }
}

TEST(CheckErr, OtherModesWriteOneInfoLine) {
  LogCapture log;
  EXPECT_TRUE(CheckErr(Status(Code::kIo, "soft"), 0));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::kInfo);
  EXPECT_EQ(lines[0].text.rfind("soft -- ", 0), 0u);
}

__attribute__((noinline)) int recurse(int depth, std::string* out) {
  if (depth == 0) {
    *out = StackTrace(false);
    return 0;
  }
  int r = recurse(depth - 1, out);
  asm volatile("" : "+r"(r));  // keeps the compiler from turning this into a loop
  return r + 1;
}

// Catches a trace cut at the first buffer size or padded with filler.
TEST(StackTrace, DeepStackComesBackWhole) {
  std::string trace;
  EXPECT_EQ(recurse(3000, &trace), 3000);
  size_t frames = 0;
  for (char c : trace) frames += c == '\n';
  EXPECT_GT(frames, 3000u);
  EXPECT_EQ(trace.find('\0'), std::string::npos);
  EXPECT_EQ(trace.back(), '\n');
}

}  // namespace
}  // namespace mirel
