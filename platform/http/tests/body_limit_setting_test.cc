// A route class's body limit read from a service's settings.
#include "platform/http/body_limit_setting.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// Catches: a mistyped limit ("64K", "0", "-1") silently replaced by the
// default, so the service reads bodies the operator meant to refuse.
TEST(BodyLimitSettingTest, ReadsALimitOrRefusesTheValue) {
  struct Case {
    const char* text;
    bool ok;
    size_t bytes;
  } cases[] = {
      {"[api]\n", true, 77},
      {"[api]\nmax_body_bytes =\n", true, 77},
      {"[api]\nmax_body_bytes = 1\n", true, 1},
      {"[api]\nmax_body_bytes = 1073741824\n", true, size_t{1} << 30},
      {"[api]\nmax_body_bytes = 1073741825\n", false, 0},
      {"[api]\nmax_body_bytes = 0\n", false, 0},
      {"[api]\nmax_body_bytes = -1\n", false, 0},
      {"[api]\nmax_body_bytes = 64K\n", false, 0},
  };
  for (const auto& c : cases) {
    auto doc = ini::Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    auto n = ReadBodyLimit(*doc, "api", "max_body_bytes", 77);
    ASSERT_EQ(n.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*n, c.bytes) << c.text;
    } else {
      EXPECT_NE(n.status().message().find("[api] max_body_bytes"), std::string::npos) << n.status().message();
    }
  }
}

}  // namespace
}  // namespace platform::http
