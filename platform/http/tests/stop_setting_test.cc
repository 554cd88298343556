// The stop bound read from a service's settings.
#include "platform/http/stop_setting.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using std::chrono::milliseconds;

// Catches: a mistyped bound ("3O", "0", "-5") replaced by the default or
// taken as no bound at all, so a stop waits for ever or not at all.
TEST(StopSettingTest, ReadsSecondsOrRefusesTheValue) {
  struct Case {
    const char* text;
    bool ok;
    milliseconds bound;
  } cases[] = {
      {"[api]\n", true, milliseconds(12000)},  // absent: the service's default
      {"[api]\nstop_timeout =\n", true, milliseconds(12000)},
      {"[api]\nstop_timeout = 1\n", true, milliseconds(1000)},
      {"[api]\nstop_timeout = 3600\n", true, milliseconds(3600000)},
      {"[api]\nstop_timeout = 0\n", false, {}},
      {"[api]\nstop_timeout = -5\n", false, {}},
      {"[api]\nstop_timeout = 3601\n", false, {}},
      {"[api]\nstop_timeout = 3O\n", false, {}},
      {"[other]\nstop_timeout = 5\n", true, milliseconds(12000)},
  };
  for (const auto& c : cases) {
    auto doc = ini::Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    auto b = ReadStopTimeout(*doc, "api", "stop_timeout", 12);
    ASSERT_EQ(b.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*b, c.bound) << c.text;
    } else {
      EXPECT_EQ(b.status().code(), Code::kInvalid) << c.text;
      EXPECT_NE(b.status().message().find("[api] stop_timeout"), std::string::npos) << b.status().message();
    }
  }
}

}  // namespace
}  // namespace platform::http
