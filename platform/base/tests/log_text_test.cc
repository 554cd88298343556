// Control characters escaped for log lines.
#include "platform/base/log_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Catches: a CR, LF or other control byte of a value copied into a log
// line, where it starts a forged record or hides the rest of the line on a
// terminal; and plain text or UTF-8 changed on the way.
TEST(LogTextTest, EscapesEveryControlCharacter) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a@x.test\r\nBcc: b@y.test", "a@x.test\\r\\nBcc: b@y.test"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\x1f", "\\x1f"},
      {"plain text, \\n stays, 中文 too", "plain text, \\n stays, 中文 too"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogSafe(c.in), c.want) << c.in;
  std::string out = "head ";
  AppendLogSafe(&out, "x\ny");
  EXPECT_EQ(out, "head x\\ny");
}

}  // namespace
}  // namespace platform
