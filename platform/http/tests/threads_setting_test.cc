// The worker-thread count read from a service's settings.
#include "platform/http/threads_setting.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// Catches: a mistyped count ("8O", "-1", "1e9") silently replaced by the
// default, so the service runs with a pool the operator did not ask for.
TEST(ThreadsSettingTest, ReadsACountOrRefusesTheValue) {
  struct Case {
    const char* text;
    bool ok;
    int threads;
  } cases[] = {
      {"[api]\n", true, 77},              // absent: the service's default
      {"[api]\nthreads =\n", true, 77},   // empty: the same
      {"[api]\nthreads = 0\n", true, 0},  // sized for the machine
      {"[api]\nthreads = 1\n", true, 1},
      {"[api]\nthreads = 4096\n", true, 4096},
      {"[api]\nthreads = 4097\n", false, 0},
      {"[api]\nthreads = -1\n", false, 0},
      {"[api]\nthreads = 8O\n", false, 0},
      {"[api]\nthreads = 99999999999\n", false, 0},
      {"[other]\nthreads = 5\n", true, 77},  // another section's key is not ours
  };
  for (const auto& c : cases) {
    auto doc = ini::Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    auto n = ReadServerThreads(*doc, "api", "threads", 77);
    ASSERT_EQ(n.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*n, c.threads) << c.text;
    } else {
      EXPECT_EQ(n.status().code(), Code::kInvalid) << c.text;
      EXPECT_NE(n.status().message().find("[api] threads"), std::string::npos) << n.status().message();
    }
  }
}

}  // namespace
}  // namespace platform::http
