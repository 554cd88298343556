// The zone's small pure helpers: password verifiers, secret comparison, the
// caller's address, storage room, the forwarding budget, a batch refused
// while the task map cannot be read, and the start-up parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/db/db.h"
#include "testing/temp_dir.h"
#include "zone/app/db_source.h"
#include "zone/app/startup.h"
#include "zone/service/net_addr.h"
#include "zone/service/node_registry.h"
#include "zone/service/secrets.h"
#include "zone/service/task_state_forwarder.h"

namespace zone::service {
namespace {

// Catches a verifier that stores the password, accepts a prefix or another
// password, or breaks on a malformed stored value.
TEST(ZoneSecrets, PasswordVerifier) {
  auto v = MakePasswordVerifier("correct horse", 1000);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("correct horse"), std::string::npos);
  EXPECT_EQ(v->rfind("pbkdf2-sha256$1000$", 0), 0u) << *v;
  EXPECT_TRUE(VerifyPassword("correct horse", *v));
  for (const char* wrong : {"correct hors", "correct horse ", "", "Correct horse"}) {
    EXPECT_FALSE(VerifyPassword(wrong, *v)) << wrong;
  }
  auto again = MakePasswordVerifier("correct horse", 1000);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*v, *again) << "salt must differ per verifier";
  for (const char* bad : {"", "correct horse", "pbkdf2-sha256$x$aa$bb", "pbkdf2-sha256$0$aa$bb", "md5$1000$aa$bb",
                          "pbkdf2-sha256$1000$$bb", "pbkdf2-sha256$1000$aa$"}) {
    EXPECT_FALSE(VerifyPassword("correct horse", bad)) << bad;
  }
  auto hex = RandomHex(32);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->size(), 64u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ZoneSecrets, SecretEqual) {
  EXPECT_TRUE(SecretEqual("abc", "abc"));
  EXPECT_FALSE(SecretEqual("abc", "ab"));
  EXPECT_FALSE(SecretEqual("", "abc"));
  EXPECT_TRUE(SecretEqual("", ""));
}

// Catches a spoofed X-Forwarded-For believed from any peer, and a header
// value that is not an IP address being stored.
TEST(ZoneNetAddr, ClientAddress) {
  const std::vector<std::string> none;
  const std::vector<std::string> proxy = {"10.0.0.1"};
  struct Case {
    const char* peer;
    const char* xff;
    const char* real;
    bool trusted;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"192.0.2.7", "9.9.9.9", "8.8.8.8", false, "192.0.2.7"},
      {"10.0.0.1", "9.9.9.9, 10.0.0.1", "8.8.8.8", true, "9.9.9.9"},
      {"10.0.0.1", "", " 8.8.8.8 ", true, "8.8.8.8"},
      {"10.0.0.1", "", "", true, "10.0.0.1"},
      {"::ffff:10.0.0.1", "2001:db8::1", "", true, "2001:db8::1"},
      {"10.0.0.1", "evil.example", "", true, nullptr},
      {"10.0.0.1", "1.2.3.4:80", "", true, nullptr},
      {"not-an-ip", "", "", false, nullptr},
  };
  for (const auto& c : cases) {
    auto got = ClientAddress(c.peer, c.xff, c.real, c.trusted ? proxy : none);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.peer << " " << c.xff;
    } else {
      ASSERT_TRUE(got.ok()) << c.peer << " " << got.status().ToString();
      EXPECT_EQ(*got, c.want) << c.peer << " " << c.xff;
    }
  }
  EXPECT_TRUE(IsIpLiteral("::1"));
  EXPECT_FALSE(IsIpLiteral("[::1]"));
  EXPECT_FALSE(IsIpLiteral("1.2.3"));
}

// Catches a storage of another type counting, an over-full s3 cache
// wrapping around to a huge free room, and the search stopping at the
// first storage of the right type.
TEST(ZoneCanSave, Cases) {
  NodeRecord node;
  EXPECT_FALSE(CanSave(node, 1, "fs")) << "no report";
  node.info = msg::NodeInfo{};
  node.info->storages = {msg::StorageInfo{"fs", "small", 0, 10, 0, 0}, msg::StorageInfo{"fs", "big", 0, 100, 0, 0},
                         msg::StorageInfo{"s3", "b", 0, 0, 50, 80}, msg::StorageInfo{"nas", "n", 0, 30, 0, 0},
                         msg::StorageInfo{"s3", "c", 0, 0, 100, 40}};
  struct Case {
    uint64_t size;
    const char* type;
    bool want;
  };
  const Case cases[] = {{100, "fs", true}, {101, "fs", false}, {30, "nas", true}, {31, "nas", false},
                        {60, "s3", true},  {61, "s3", false},  {0, "s3", true},   {1, "ftp", false}};
  for (const auto& c : cases) EXPECT_EQ(CanSave(node, c.size, c.type), c.want) << c.size << " " << c.type;
}

// Catches an end state inside a batch getting only the small budget, and a
// segment's end dropped after two attempts (its file job would then never
// finish: the end is reported once).
TEST(ZoneForwardBudget, Cases) {
  auto state = [](const char* seg, int st) {
    transfer::msg::TaskState s;
    s.segment_id = seg;
    s.state = st;
    return s;
  };
  struct Case {
    std::vector<transfer::msg::TaskState> states;
    int want;
  };
  const Case cases[] = {
      {{state("", 2)}, 10},
      {{state("", 3)}, 10},
      {{state("", 1)}, 2},
      {{state("f-1", 2)}, 10},
      {{state("f-1", 3)}, 10},
      {{state("f-1", 1)}, 2},
      {{state("f-1", 1), state("", 2)}, 10},
      {{state("", 2), state("", 3)}, 10},
      {{state("", 1), state("f-1", 1)}, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(TaskStateForwarder::AttemptBudget(cases[i].states), cases[i].want) << "case " << i;
  }
}

// Catches a batch that is dropped, yet answered as taken, while Redis (the
// task map) is out of reach: the node would not send it again and the
// segments' and task's ends would be lost.
TEST(ZoneForwardUnreadableMap, BatchRefusedAndNothingForwarded) {
  struct Sink : TaskStatesSink {
    int calls = 0;
    void UpdateTasksState(const std::string&, const std::vector<transfer::msg::TaskState>&) override { ++calls; }
  };
  testing_util::TempDir dir;
  platform::db::Config cfg;
  cfg.driver = "sqlite3";
  cfg.sqlite_path = dir.File("zone.db");
  auto db = platform::db::Db::Open(cfg);
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  platform::redis::Options gone;
  gone.port = 1;  // nothing listens there
  gone.connect_timeout = std::chrono::milliseconds(500);
  auto map = std::make_shared<TaskNodeMap>(osvik::cache::RedisPool::FromOptions(gone), **db, SystemClock());
  int spawned = 0;
  auto fwd = std::make_shared<TaskStateForwarder>(**db, nullptr, map, [&](std::function<void()>) { ++spawned; });
  auto sink = std::make_shared<Sink>();
  fwd->SetSink(sink);
  transfer::msg::TaskState end;
  end.manage_center_codename = "mc";
  end.task_id = "T1";
  end.state = 2;
  EXPECT_FALSE(fwd->UpdateTasksState("N1", {end}).ok());
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(sink->calls, 0);
  // An empty batch needs no map.
  EXPECT_TRUE(fwd->UpdateTasksState("N1", {}).ok());
}

TEST(ZoneStartupParse, ParseListenAddr) {
  struct Case {
    const char* addr;
    const char* host;  // nullptr: refused
    int port;
  };
  const Case cases[] = {{"", "0.0.0.0", 80},         {":8080", "0.0.0.0", 8080}, {"127.0.0.1:0", "127.0.0.1", 0},
                        {"[::1]:9000", "::1", 9000}, {"host", nullptr, 0},       {"h:70000", nullptr, 0},
                        {"h:8x", nullptr, 0},        {"[::1]9000", nullptr, 0}};
  for (const auto& c : cases) {
    auto got = app::ParseListenAddr(c.addr);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.ok()) << c.addr;
    } else {
      ASSERT_TRUE(got.ok()) << c.addr;
      EXPECT_EQ(got->first, c.host);
      EXPECT_EQ(got->second, c.port);
    }
  }
}

// Catches the database password reaching the start-up log.
TEST(ZoneStartupParse, RedactSource) {
  EXPECT_EQ(app::RedactSource("u:p@ss@tcp(h:1)/d"), "u:***@tcp(h:1)/d");
  EXPECT_EQ(app::RedactSource("u@tcp(h:1)/d"), "u@tcp(h:1)/d");
  EXPECT_EQ(app::RedactSource("/var/lib/zone.db"), "/var/lib/zone.db");
  auto cfg = app::DbConfig("mysql", "u:pw@tcp(db.local:3307)/zone", true);
  ASSERT_TRUE(cfg.ok()) << cfg.status().ToString();
  EXPECT_EQ(cfg->host, "db.local");
  EXPECT_EQ(cfg->port, 3307);
  EXPECT_EQ(cfg->password, "pw");
  EXPECT_TRUE(cfg->utc);
  EXPECT_FALSE(app::DbConfig("postgres", "x", false).ok());
}

}  // namespace
}  // namespace zone::service
