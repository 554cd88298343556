#include "platform/base/listen_addr.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Catches: the empty host not meaning every interface, an IPv6 host kept in
// its brackets, a missing port taken without a default, or a bad port taken.
TEST(ListenAddr, ParsesEveryFormOrRefusesIt) {
  struct Case {
    const char* addr;
    std::optional<int> default_port;
    const char* host;  // nullptr: refused
    int port;
  };
  const Case cases[] = {
      {"", 80, "0.0.0.0", 80},
      {"", std::nullopt, nullptr, 0},
      {":8080", std::nullopt, "0.0.0.0", 8080},
      {"127.0.0.1:0", std::nullopt, "127.0.0.1", 0},
      {"10.0.0.1:65535", std::nullopt, "10.0.0.1", 65535},
      {"127.0.0.1", 80, "127.0.0.1", 80},
      {"127.0.0.1", std::nullopt, nullptr, 0},
      {"[::1]:9000", std::nullopt, "::1", 9000},
      {"[::1]", 80, "::1", 80},
      {"[::1]", std::nullopt, nullptr, 0},
      {"h:65536", 80, nullptr, 0},
      {"h:99999999999", 80, nullptr, 0},
      {"h:x1", 80, nullptr, 0},
      {"h:+80", 80, nullptr, 0},
      {"h:", 80, nullptr, 0},
      {"[::1", 80, nullptr, 0},
      {"[::1]x", 80, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto got = platform::ParseListenAddr(c.addr, c.default_port);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.ok()) << c.addr;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.addr << ": " << got.status().ToString();
    EXPECT_EQ(got->first, c.host) << c.addr;
    EXPECT_EQ(got->second, c.port) << c.addr;
  }
}

}  // namespace
