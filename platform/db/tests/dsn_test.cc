/*
 * Feeds a table of connection strings to ParseDsn and compares each parsed field with the row's
 * expectation, then checks separately how timeout parameters become whole seconds. Fields a row
 * leaves out fall back to the defaults in Case, which are the values the parser must supply
 * itself, so both sets have to change together.
 */
#include "platform/db/dsn.h"

#include <gtest/gtest.h>

namespace platform::db {
namespace {

TEST(ParseDsn, Cases) {
  struct Case {
    const char* dsn;
    bool ok;
    const char* user = "";
    const char* password = "";
    const char* host = "127.0.0.1";
    int port = 3306;
    const char* database = "";
    const char* charset = "utf8mb4";
  };
  const Case cases[] = {
      {"u:p@tcp(db.local:3307)/stats?charset=utf8&parseTime=true", true, "u", "p", "db.local", 3307, "stats", "utf8"},
      {"u:p@w@rd@tcp(h)/d", true, "u", "p@w@rd", "h", 3306, "d"},  // '@' in the password
      {"u@tcp([::1]:3310)/d", true, "u", "", "::1", 3310, "d"},
      {"u:p@/d?charset=utf8mb4,utf8", true, "u", "p", "127.0.0.1", 3306, "d", "utf8mb4"},
      {"u:p@tcp(h:1)/d?x=a/b", true, "u", "p", "h", 1, "d"},  // '/' in a parameter
      {"u:p@unix(/run/mysqld.sock)/d", false},
      {"u:p@tcp(h:99999)/d", false},
      {"u:p@tcp(h:1/d", false},
      {"no-slash", false},
      {"u:p@tcp(h)/d?timeout=5x", false},
  };
  for (const auto& c : cases) {
    auto cfg = ParseDsn(c.dsn);
    ASSERT_EQ(cfg.ok(), c.ok) << c.dsn << " " << cfg.status().ToString();
    // A refused string has no config to read, so the field checks apply to accepted ones only.
    if (!c.ok) continue;
    EXPECT_EQ(cfg->user, c.user) << c.dsn;
    EXPECT_EQ(cfg->password, c.password) << c.dsn;
    EXPECT_EQ(cfg->host, c.host) << c.dsn;
    EXPECT_EQ(cfg->port, c.port) << c.dsn;
    EXPECT_EQ(cfg->database, c.database) << c.dsn;
    EXPECT_EQ(cfg->charset, c.charset) << c.dsn;
  }
  // 1500ms becomes 2 seconds, and the 30s and 1m limits share io_timeout, which must hold the
  // longer, 60.
  auto t = ParseDsn("u@tcp(h)/d?timeout=1500ms&readTimeout=30s&writeTimeout=1m");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->connect_timeout.count(), 2) << "rounded up";
  EXPECT_EQ(t->io_timeout.count(), 60);
}

}  // namespace
}  // namespace platform::db
