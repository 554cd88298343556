// Transactions on both drivers: nothing stays unless Commit succeeded.
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/db/tests/db_test_util.h"

namespace platform::db {
namespace {

using dbtest::BothDriversTest;

class TxTest : public BothDriversTest {
 protected:
  void SetUp() override {
    BothDriversTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_OK(db().Exec("CREATE TABLE t (k VARCHAR(16) PRIMARY KEY, n BIGINT NOT NULL)"));
  }
  int64_t rows() {
    auto r = db().Query("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() ? (*r)[0].Int64(0).value_or(-1) : -1;
  }
};

// Catches a transaction left open or committed on the way out of a scope.
TEST_P(TxTest, LeavingWithoutCommitLeavesNoRow) {
  // Thrown out of a scope holding the transaction.
  EXPECT_THROW(
      {
        auto tx = db().Begin();
        ASSERT_OK(tx);
        ASSERT_OK(tx->Exec("INSERT INTO t VALUES (?, ?)", "thrown", 1));
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  // Thrown inside Transact.
  EXPECT_THROW((void)db().Transact([](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t VALUES (?, ?)", "transact-thrown", 1); !r.ok()) return r.status();
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  // An early return with an error from Transact.
  Status s = db().Transact([](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t VALUES (?, ?)", "failed", 1); !r.ok()) return r.status();
    return Status(Code::kConflict, "changed underneath");
  });
  EXPECT_EQ(s.code(), Code::kConflict);
  // A scope simply left.
  {
    auto tx = db().Begin();
    ASSERT_OK(tx);
    ASSERT_OK(tx->Exec("INSERT INTO t VALUES (?, ?)", "left", 1));
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db().pool_stats().open, db().pool_stats().idle) << "every connection came back";
}

TEST_P(TxTest, CommitKeepsEveryStatementAndEndsTheTransaction) {
  auto tx = db().Begin();
  ASSERT_OK(tx);
  ASSERT_OK(tx->Exec("INSERT INTO t VALUES (?, ?)", "a", 1));
  ASSERT_OK(tx->Exec("INSERT INTO t VALUES (?, ?)", "b", 2));
  auto inside = tx->Query("SELECT COUNT(*) FROM t");
  ASSERT_OK(inside);
  EXPECT_EQ((*inside)[0].Int64(0), 2) << "a transaction sees its own rows";
  ASSERT_OK(tx->Commit());
  EXPECT_EQ(tx->Exec("INSERT INTO t VALUES (?, ?)", "c", 3).status().code(), Code::kInvalid);
  EXPECT_EQ(tx->Commit().code(), Code::kInvalid);
  EXPECT_EQ(rows(), 2);
}

// Catches a batch half applied: the second statement fails, the first one
// must be undone too.
TEST_P(TxTest, FailingStatementRollsBackTheWholeBatch) {
  Status s = db().Transact([](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t VALUES (?, ?)", "a", 1); !r.ok()) return r.status();
    return tx.Exec("INSERT INTO t VALUES (?, ?)", "a", 2).status();  // duplicate key
  });
  EXPECT_EQ(s.code(), Code::kConflict) << s.ToString();
  EXPECT_EQ(rows(), 0);
  EXPECT_OK(db().Transact([](Tx&) { return Status::Ok(); }));  // an empty transaction commits
}

// Catches lost updates and SQLite's deadlock on upgrading a read lock:
// concurrent read-then-write transactions all succeed and none is lost.
TEST_P(TxTest, ConcurrentReadModifyWriteTransactionsSerialise) {
  ASSERT_OK(db().Exec("INSERT INTO t VALUES (?, ?)", "counter", 0));
  const char* read = mysql() ? "SELECT n FROM t WHERE k = ? FOR UPDATE" : "SELECT n FROM t WHERE k = ?";
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Status s = db().Transact([&](Tx& tx) -> Status {
          auto r = tx.Query(read, "counter");
          if (!r.ok()) return r.status();
          return tx.Exec("UPDATE t SET n = ? WHERE k = ?", *(*r)[0].Int64("n") + 1, "counter").status();
        });
        if (!s.ok()) {
          ADD_FAILURE() << s.ToString();
          ++failures;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto r = db().Query("SELECT n FROM t WHERE k = ?", "counter");
  ASSERT_OK(r);
  EXPECT_EQ((*r)[0].Int64("n"), 40);
}

INSTANTIATE_BOTH_DRIVERS(TxTest);

}  // namespace
}  // namespace platform::db
