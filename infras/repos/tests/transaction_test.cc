// The transaction rule on MariaDB: a failing step, a fault raised by the
// server between two statements, an exception and a failed commit each
// leave no row and answer a failure.
#include "infras/repos/transaction.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/admin_schema.h"
#include "testing/db_fixture.h"

namespace infras::repos {
namespace {

using testing_util::AdminDb;

class TransactionTest : public testing_util::AdminSchemaTest {
 protected:
  void SetUp() override {
    AdminSchemaTest::SetUp();
    if (HasFatalFailure()) return;
    // A second statement the server refuses, as a constraint would.
    ASSERT_TRUE(zerin()
                    .Exec("CREATE TRIGGER `refuse_detail` BEFORE INSERT ON `security_group_detail` FOR EACH ROW "
                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'detail refused'")
                    .ok());
  }
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  int64_t groups() {
    auto r = zerin().Query("SELECT COUNT(*) FROM `security_group`");
    EXPECT_TRUE(r.ok());
    return r.ok() ? (*r)[0].Int64(0).value_or(-1) : -1;
  }
  static platform::Status insertGroup(platform::db::Tx& tx) {
    return tx.Exec("INSERT INTO `security_group` (`sg_id`, `name`) VALUES ('g1', 'G')").status();
  }
};

// Catches the first statement's row surviving the second one's failure.
TEST_F(TransactionTest, ServerFaultBetweenStatementsLeavesNoRow) {
  auto s = RunInTransaction(zerin(), [](platform::db::Tx& tx) {
    if (auto s = insertGroup(tx); !s.ok()) return s;
    return tx.Exec("INSERT INTO `security_group_detail` (`sg_id`, `sg_detail`) VALUES ('g1', 'r')").status();
  });
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("detail refused"), std::string::npos) << s.ToString();
  EXPECT_EQ(groups(), 0);
}

// Catches an exception escaping with the transaction's row committed, or
// the process ended.
TEST_F(TransactionTest, ExceptionInsideRollsBackAndAnswersFailure) {
  auto s = RunInTransaction(zerin(), [](platform::db::Tx& tx) -> platform::Status {
    if (auto s = insertGroup(tx); !s.ok()) return s;
    throw std::runtime_error("bad record");
  });
  EXPECT_EQ(s.code(), platform::Code::kInternal);
  EXPECT_NE(s.message().find("bad record"), std::string::npos);
  EXPECT_EQ(groups(), 0);
}

// Catches a commit failure reported as success.
TEST_F(TransactionTest, CommitErrorIsTheResult) {
  auto s = RunInTransaction(zerin(), [](platform::db::Tx& tx) -> platform::Status {
    if (auto s = insertGroup(tx); !s.ok()) return s;
    auto id = tx.Query("SELECT CONNECTION_ID()");
    if (!id.ok()) return id.status();
    return testing_util::KillMysqlConnection((*id)[0].Int64(0).value_or(0));
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(groups(), 0);
}

TEST_F(TransactionTest, SuccessCommits) {
  ASSERT_TRUE(RunInTransaction(zerin(), insertGroup).ok());
  EXPECT_EQ(groups(), 1);
}

}  // namespace
}  // namespace infras::repos
