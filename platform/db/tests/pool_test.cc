// The pool against a real MariaDB server: dead connections are replaced,
// limits hold, credentials with any characters reach the server intact.
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/db/tests/db_test_util.h"

namespace platform::db {
namespace {

using testing_util::KillMysqlConnection;

class PoolTest : public testing_util::MysqlDbTest {
 protected:
  std::unique_ptr<Db> open(int max_open, int max_idle, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    Config cfg = MysqlConfig();
    cfg.max_open = max_open;
    cfg.max_idle = max_idle;
    cfg.borrow_timeout = wait;
    auto d = Db::Open(cfg);
    EXPECT_TRUE(d.ok()) << d.status().ToString();
    return std::move(d).value();
  }
  static int64_t connectionId(Executor& ex) {
    auto r = ex.Query("SELECT CONNECTION_ID()");
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() && !r->empty() ? (*r)[0].Int64(0).value_or(-1) : -1;
  }
};

// Catches a pool that hands out a connection the server has killed: the
// next statement after the KILL must run, on a new connection.
TEST_F(PoolTest, KilledIdleConnectionIsReplacedOnNextBorrow) {
  auto d = open(1, 1);
  const int64_t before = connectionId(*d);
  ASSERT_GT(before, 0);
  ASSERT_OK(KillMysqlConnection(before));

  const int64_t after = connectionId(*d);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
  EXPECT_EQ(d->pool_stats().open, 1);
}

// Catches a connection that died under a statement going back to the pool:
// the statement fails with kIo and the connection is closed, not kept idle.
TEST_F(PoolTest, ConnectionLostInTransactionIsDropped) {
  auto d = open(2, 2);
  {
    auto tx = d->Begin();
    ASSERT_OK(tx);
    const int64_t id = connectionId(*tx);
    ASSERT_OK(KillMysqlConnection(id));
    auto r = tx->Exec("SELECT 1");
    EXPECT_EQ(r.status().code(), Code::kIo) << r.status().ToString();
    EXPECT_FALSE(tx->Commit().ok());
  }
  EXPECT_EQ(d->pool_stats().open, 0);
  EXPECT_OK(d->Exec("SELECT 1"));
}

// Catches a connection that died under a running statement going back to
// the pool: the statement fails with kIo and its connection is closed.
TEST_F(PoolTest, ConnectionKilledDuringStatementIsNotReused) {
  auto d = open(1, 1);
  std::thread sleeper([&] {
    auto r = d->Exec("SELECT SLEEP(30)");
    EXPECT_EQ(r.status().code(), Code::kIo) << r.status().ToString();
  });
  // Find the sleeping connection from outside and kill it.
  int64_t victim = -1;
  for (int i = 0; i < 500 && victim < 0; ++i) {
    auto r = db().Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO LIKE 'SELECT SLEEP%'",
                        database());
    ASSERT_OK(r);
    if (!r->empty()) victim = (*r)[0].Int64(0).value_or(-1);
    if (victim < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(victim, 0);
  ASSERT_OK(KillMysqlConnection(victim));
  sleeper.join();
  EXPECT_EQ(d->pool_stats().open, 0);
  EXPECT_OK(d->Exec("SELECT 1"));
}

// Catches an unbounded pool or a borrow that waits forever.
TEST_F(PoolTest, ExhaustedPoolAnswersBusyAfterTheTimeout) {
  auto d = open(1, 1, std::chrono::milliseconds(200));
  auto tx = d->Begin();
  ASSERT_OK(tx);
  auto r = d->Exec("SELECT 1");
  EXPECT_EQ(r.status().code(), Code::kBusy) << r.status().ToString();
  EXPECT_EQ(d->Begin().status().code(), Code::kBusy);
  ASSERT_OK(tx->Commit());
  EXPECT_OK(d->Exec("SELECT 1"));
}

// Catches a waiter that is not woken when a connection comes back.
TEST_F(PoolTest, WaiterGetsTheConnectionWhenItIsReturned) {
  auto d = open(1, 1);
  auto tx = d->Begin();
  ASSERT_OK(tx);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_OK(tx->Commit());
  });
  EXPECT_OK(d->Exec("SELECT 1"));
  releaser.join();
}

// Catches idle connections piling up beyond max_idle.
TEST_F(PoolTest, IdleConnectionsBeyondMaxIdleAreClosed) {
  auto d = open(4, 1);
  {
    std::vector<Tx> txs;
    for (int i = 0; i < 3; ++i) {
      auto tx = d->Begin();
      ASSERT_OK(tx);
      txs.push_back(std::move(tx).value());
    }
    EXPECT_EQ(d->pool_stats().open, 3);
  }
  EXPECT_EQ(d->pool_stats().open, 1);
  EXPECT_EQ(d->pool_stats().idle, 1);
}

// Catches credentials spliced into the connect string unquoted: a password
// with blanks, quotes, backslashes and '=' must log in, and a wrong one
// must be refused as kAuth.
TEST_F(PoolTest, PasswordWithAnyCharactersLogsIn) {
  std::random_device rd;
  const std::string user = "zt_odd_" + std::to_string(rd() % 1000000000);
  const std::string password = "p a's\"s\\w=d x' host='nowhere";
  auto& admin = db();
  ASSERT_OK(admin.Exec("CREATE USER ?@'%' IDENTIFIED BY ?", user, password));
  ASSERT_OK(admin.Exec("GRANT ALL ON `" + database() + "`.* TO ?@'%'", user));

  Config cfg = MysqlConfig();
  cfg.user = user;
  cfg.password = password;
  auto good = Db::Open(cfg);
  ASSERT_OK(good);
  auto who = (*good)->Query("SELECT CURRENT_USER() AS u, DATABASE() AS d");
  EXPECT_OK(who);
  if (who.ok()) {
    EXPECT_EQ((*who)[0].String("u"), user + "@%");
    EXPECT_EQ((*who)[0].String("d"), database());
  }

  cfg.password = "wrong";
  auto bad = Db::Open(cfg);
  ASSERT_OK(bad);
  EXPECT_EQ((*bad)->Ping().code(), Code::kAuth);
  EXPECT_EQ(cfg.Describe().find("wrong"), std::string::npos);
  good->reset();
  EXPECT_OK(admin.Exec("DROP USER ?@'%'", user));
}

TEST(PoolConfigTest, BadConfigurationIsRefused) {
  struct Case {
    const char* what;
    Config cfg;
  };
  Config mysql;
  mysql.driver = "mysql";
  mysql.user = "u";
  std::vector<Case> cases;
  cases.push_back({"unknown driver", [] {
                     Config c;
                     c.driver = "postgres";
                     return c;
                   }()});
  cases.push_back({"no sqlite path", [] {
                     Config c;
                     c.driver = "sqlite3";
                     return c;
                   }()});
  cases.push_back({"quote in sqlite path", [] {
                     Config c;
                     c.driver = "sqlite3";
                     c.sqlite_path = "/tmp/a\"b";
                     return c;
                   }()});
  cases.push_back({"charset injection", [&] {
                     Config c = mysql;
                     c.charset = "utf8 password=x";
                     return c;
                   }()});
  cases.push_back({"bad port", [&] {
                     Config c = mysql;
                     c.port = 0;
                     return c;
                   }()});
  cases.push_back({"no connections", [&] {
                     Config c = mysql;
                     c.max_open = 0;
                     return c;
                   }()});
  for (const auto& c : cases) EXPECT_EQ(Db::Open(c.cfg).status().code(), Code::kInvalid) << c.what;
}

}  // namespace
}  // namespace platform::db
