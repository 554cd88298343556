// Redis URL parsing and redaction.
#include <gtest/gtest.h>

#include "platform/redis/redis.h"

namespace platform::redis {
namespace {

// Runs ParseUrl and RedactUrl over tables of addresses, with no server or pool involved. Accepted
// addresses are checked field by field, refused ones only for Code::kInvalid. The redaction table
// compares whole strings, and a last check joins the two functions by making ParseUrl fail on an
// address that holds a password and searching the error text for it.
TEST(ParseUrl, Cases) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    // Rows whose address has no port expect 6379, the value a default Options carries, since the
    // parser then leaves the port alone.
    int port;
    const char* user;
    const char* password;
    int db;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6380/7", true, "127.0.0.1", 6380, "", "", 7},
      {"redis://:s3cret@cache.local:6379/10", true, "cache.local", 6379, "", "s3cret", 10},
      {"redis://app:pw@h", true, "h", 6379, "app", "pw", 0},
      {"redis://:p%40ss%3Aw@h:1/", true, "h", 1, "", "p@ss:w", 0},  // escapes decoded, '/' alone is db 0
      {"redis://:a@b@h:1/2", true, "h", 1, "", "a@b", 2},           // last '@' ends the user info
      {"redis://[::1]:7000/3", true, "::1", 7000, "", "", 3},
      {"10.0.0.5:6390", true, "10.0.0.5", 6390, "", "", 0},  // plain host:port
      {"localhost", true, "localhost", 6379, "", "", 0},
      {"rediss://h:1", false, "", 0, "", "", 0},  // TLS not supported
      {"http://h:1", false, "", 0, "", "", 0},
      {"redis://h:0", false, "", 0, "", "", 0},
      {"redis://h:65536", false, "", 0, "", "", 0},
      {"redis://h:12x", false, "", 0, "", "", 0},
      {"redis://h:1/x", false, "", 0, "", "", 0},
      {"redis://h:1/-1", false, "", 0, "", "", 0},
      {"redis://h:1/2?timeout=3", false, "", 0, "", "", 0},  // silently ignoring options would mislead
      {"redis://:p%4@h", false, "", 0, "", "", 0},           // broken escape
      {"redis://user:@h", false, "", 0, "", "", 0},          // user without password
      {"redis://", false, "", 0, "", "", 0},
      {"redis://::1:7000", false, "", 0, "", "", 0},  // IPv6 needs brackets
      {"h:1/2", false, "", 0, "", "", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseUrl(c.url);
    // Must be an ASSERT: the field checks below read through r, which holds no Options after a
    // refusal.
    ASSERT_EQ(r.ok(), c.ok) << c.url << " " << r.status().ToString();
    if (!c.ok) {
      // The remaining columns of a refused row are fillers and are not compared.
      EXPECT_EQ(r.status().code(), Code::kInvalid);
      continue;
    }
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->username, c.user) << c.url;
    EXPECT_EQ(r->password, c.password) << c.url;
    EXPECT_EQ(r->db, c.db) << c.url;
  }
}

// Catches a password leaking into start-up log lines or error messages.
TEST(RedactUrl, HidesPasswords) {
  // User info without a colon is hidden whole, because ParseUrl takes it as the password.
  const std::pair<const char*, const char*> cases[] = {
      {"redis://:s3cret@h:1/7", "redis://:***@h:1/7"},
      {"redis://app:s3cret@h", "redis://app:***@h"},
      {"redis://s3cret@h", "redis://***@h"},
      {"redis://h:1/7", "redis://h:1/7"},
      {"h:1", "h:1"},
      {"redis://:a@b@h/2", "redis://:***@h/2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactUrl(in), want) << in;

  // 99999 is above 65535, so parsing fails only after the user info was split off.
  auto bad = ParseUrl("redis://:s3cret@h:99999");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().find("s3cret"), std::string::npos) << bad.status().message();
}

}  // namespace
}  // namespace platform::redis
