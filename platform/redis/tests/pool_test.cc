// The pool against the test server: dial checks, dead-connection
// replacement, limits and transport failures.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/redis/redis.h"
#include "testing/redis_fixture.h"

namespace platform::redis {
namespace {

class PoolTest : public testing_util::RedisTest {};

int64_t clientId(Conn& c) {
  auto r = c.Command({"CLIENT", "ID"});
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? r->integer() : -1;
}

// Catches a pool that ignores the SELECT reply and quietly works on db 0.
TEST_F(PoolTest, SelectOfMissingDatabaseFailsCreation) {
  auto o = RedisOptions();
  o.db = 64;  // the server has 0..63
  auto p = Pool::Create(o);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.status().code(), Code::kInvalid);
  EXPECT_NE(p.status().message().find("SELECT 64"), std::string::npos) << p.status().message();
}

// The pool really works on its own database, not on db 0.
TEST_F(PoolTest, SelectsConfiguredDatabase) {
  auto p = MakePool();
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->Set("only-here", "1").ok());
  auto other = MakePool(testing_util::TestRedisOptions(db() == 1 ? 2 : 1));
  ASSERT_TRUE(other.ok());
  auto seen = other->Exists("only-here");
  ASSERT_TRUE(seen.ok());
  EXPECT_FALSE(*seen);
}

// Catches AUTH replies being ignored: a refused password must fail the
// pool, and an ACL user with the right password must pass.
TEST_F(PoolTest, AuthIsChecked) {
  const std::string user = "zerin_t_" + std::to_string(::getpid());
  auto admin = MakePool();
  ASSERT_TRUE(admin.ok());
  ASSERT_TRUE(admin->Command({"ACL", "SETUSER", user, "reset", "on", ">right-pw", "~*", "&*", "+@all"}).ok());
  struct Case {
    std::string user, password;
    bool ok;
  };
  const Case cases[] = {
      {"", "wrong-pw", false},  // default user has no password: AUTH is an error
      {user, "wrong-pw", false},
      {user, "right-pw", true},
  };
  for (const auto& c : cases) {
    auto o = RedisOptions();
    o.username = c.user;
    o.password = c.password;
    auto p = Pool::Create(o);
    EXPECT_EQ(p.ok(), c.ok) << c.user << " " << p.status().ToString();
    if (!p.ok()) {
      EXPECT_EQ(p.status().code(), Code::kAuth);
      EXPECT_EQ(p.status().message().find(c.password), std::string::npos) << "password in message";
    } else {
      auto who = p->Command({"ACL", "WHOAMI"});
      ASSERT_TRUE(who.ok());
      EXPECT_EQ(who->str(), user);
    }
  }
  (void)admin->Command({"ACL", "DELUSER", user});
}

// Catches a pool handing out a connection the server closed (restart,
// CLIENT KILL, server time-out): the next borrow must get a fresh one,
// even when the idle time is too short to send PING.
TEST_F(PoolTest, KilledIdleConnectionIsReplaced) {
  auto o = RedisOptions();
  o.ping_after_idle = std::chrono::hours(1);
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  int64_t before;
  {
    auto c = p->Borrow();
    ASSERT_TRUE(c.ok());
    before = clientId(*c);
  }
  auto killed = testing_util::KillRedisConnections(db());
  ASSERT_TRUE(killed.ok()) << killed.status().ToString();
  ASSERT_GE(*killed, 1);
  // The server's FIN may take a moment to arrive on loopback.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto c = p->Borrow();
  ASSERT_TRUE(c.ok()) << c.status().ToString();
  int64_t after = clientId(*c);
  EXPECT_NE(after, before);
  EXPECT_EQ(p->OpenCount(), 1);
}

// Same with PING as the check: a connection idle past ping_after_idle is
// probed and replaced when the probe fails.
TEST_F(PoolTest, KilledConnectionFoundByPing) {
  auto o = RedisOptions();
  o.ping_after_idle = std::chrono::milliseconds(0);
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(testing_util::KillRedisConnections(db()).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(p->Ping().ok());
  EXPECT_EQ(p->OpenCount(), 1);
}

// Catches a broken connection going back into the pool after a failed
// command: the failure is reported once, then the pool recovers.
TEST_F(PoolTest, ConnectionKilledWhileBorrowedIsDropped) {
  auto p = MakePool();
  ASSERT_TRUE(p.ok());
  {
    auto c = p->Borrow();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(testing_util::KillRedisConnections(db()).ok());
    auto r = c->Command({"INCR", "n"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), Code::kIo) << r.status().ToString();
    EXPECT_FALSE(c->healthy());
    EXPECT_FALSE(c->Ping().ok());
  }
  EXPECT_EQ(p->OpenCount(), 0);
  auto n = p->Incr("n");
  ASSERT_TRUE(n.ok()) << n.status().ToString();
  EXPECT_EQ(*n, 1);  // the INCR on the killed connection never ran
}

// Catches a pool that exceeds max_open or blocks forever when exhausted.
TEST_F(PoolTest, ExhaustedPoolAnswersBusyThenRecovers) {
  auto o = RedisOptions();
  o.max_open = 1;
  o.borrow_timeout = std::chrono::milliseconds(100);
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  {
    auto held = p->Borrow();
    ASSERT_TRUE(held.ok());
    auto second = p->Borrow();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.status().code(), Code::kBusy);
    EXPECT_EQ(p->OpenCount(), 1);
  }
  // A waiting borrower gets the connection as soon as it comes back.
  o.borrow_timeout = std::chrono::seconds(30);
  auto q = Pool::Create(o);
  ASSERT_TRUE(q.ok());
  auto held = q->Borrow();
  ASSERT_TRUE(held.ok());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Conn gone = std::move(*held);
  });
  auto got = q->Borrow();
  releaser.join();
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(q->OpenCount(), 1);
}

// Catches the idle list growing beyond max_idle.
TEST_F(PoolTest, KeepsAtMostMaxIdle) {
  auto o = RedisOptions();
  o.max_idle = 1;
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  {
    auto a = p->Borrow(), b = p->Borrow(), c = p->Borrow();
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(p->OpenCount(), 3);
  }
  EXPECT_EQ(p->OpenCount(), 1);
  EXPECT_EQ(p->IdleCount(), 1);
}

// Many threads on one small pool: every increment lands exactly once.
TEST_F(PoolTest, ConcurrentBorrowers) {
  auto o = RedisOptions();
  o.max_open = 3;
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (!p->Incr("count").ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto v = p->Get("count");
  ASSERT_TRUE(v.ok() && v->has_value());
  EXPECT_EQ(**v, "800");
  EXPECT_LE(p->OpenCount(), 3);
}

TEST(PoolCreate, UnreachableServerIsIoError) {
  // A port nobody listens on: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  Options o;
  o.port = ntohs(a.sin_port);
  auto p = Pool::Create(o);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.status().code(), Code::kIo) << p.status().ToString();
}

TEST(PoolCreate, BadOptions) {
  const std::pair<const char*, Options> cases[] = {
      {"empty host",
       [] {
         Options o;
         o.host = "";
         return o;
       }()},
      {"port",
       [] {
         Options o;
         o.port = 0;
         return o;
       }()},
      {"db",
       [] {
         Options o;
         o.db = -1;
         return o;
       }()},
      {"limits",
       [] {
         Options o;
         o.max_open = -1;
         return o;
       }()},
      {"user without password",
       [] {
         Options o;
         o.username = "u";
         return o;
       }()},
  };
  for (const auto& [name, o] : cases) {
    auto p = Pool::Create(o);
    ASSERT_FALSE(p.ok()) << name;
    EXPECT_EQ(p.status().code(), Code::kInvalid) << name;
  }
}

// Catches a read that waits forever on a server that stopped answering.
// CLIENT PAUSE stalls every client of the server briefly.
TEST_F(PoolTest, StalledServerTimesOut) {
  auto o = RedisOptions();
  o.io_timeout = std::chrono::milliseconds(50);
  auto p = Pool::Create(o);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(testing_util::PauseRedis(std::chrono::milliseconds(300)).ok());
  auto r = p->Get("k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), Code::kTimeout) << r.status().ToString();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(p->Get("k").ok());  // the timed-out connection was not reused
}

}  // namespace
}  // namespace platform::redis
