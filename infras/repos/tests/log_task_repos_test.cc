// The operation-log and task lists on the transfer core's tables.
#include "infras/repos/log_task_repos.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/rows.h"
#include "testing/admin_schema.h"
#include "transfer/models/tables.h"

namespace infras::repos {
namespace {

namespace q = domain::repos;
using testing_util::AdminDb;

class LogTaskReposTest : public testing_util::AdminSchemaTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  // Inserts one log row. A failed ASSERT in this void helper returns only from the helper, so the
  // test is marked failed but its body runs on.
  void logOp(const std::string& id, const std::string& op, int action, const std::string& company, int64_t at) {
    transfer::models::LogOperation l;
    l.id = id;
    l.operator_id = op;
    l.action = action;
    l.company_id = company;
    l.operation_at = at;
    auto s = transfer::models::LogOperationTable().Insert(zerin(), l);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
};

// Catches a caller's clause other than the fixed one reaching the SQL (or
// being read at all), the fixed clause ignored, and the filters dropped.
TEST_F(LogTaskReposTest, OperationLogAcceptsOnlyItsClause) {
  // Insertion order is oldest first, so a newest-first read of u1 has to turn l1, l2 into l2, l1.
  logOp("l1", "u1", 1, "c1", 1700000000);
  logOp("l2", "u1", 2, "c1", 1700000100);
  logOp("l3", "u2", 1, "c2", 1700000200);
  OperationLogRepo repo(zerin());
  int statements = 0;
  // The callback holds a reference to the local counter, so it has to be removed before the test
  // body ends.
  zerin().SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
  // The last two are well-formed sort keys of the kind other lists accept; here they are refused
  // as well.
  for (const char* bad : {"1; drop table x", "operation_at desc, (select 1)", "-operation_at", "id"}) {
    SCOPED_TRACE(bad);
    q::OperationLogQuery query;
    query.orders = {bad};
    auto r = repo.Find(&query);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), platform::Code::kInvalid);
  }
  // Zero statements means the refusal comes before the count query too, not just before the rows
  // are read.
  EXPECT_EQ(statements, 0);
  zerin().SetTrace(nullptr);
  q::OperationLogQuery query;
  query.orders = {OperationLogRepo::kNewestFirst};
  query.user_id = "u1";
  auto r = repo.Find(&query);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].id, "l2");
  query.user_id = "";
  query.company_id = "c1";
  query.action = 1;
  // Company c1 alone leaves l1 and l2, and action 1 alone leaves l1 and l3; only both filters
  // together give l1.
  r = repo.Find(&query);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->total, 1);
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].id, "l1");
  // A null query is valid: it needs no clause and filters nothing.
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 3);
}

// Catches operation 0 taken as an operation, and a refused clause read.
TEST_F(LogTaskReposTest, TasksOfAFile) {
  rows::Task(zerin(), "t1", "u1", "f1", "p1", "w1", 1, 2, 1700000000);
  rows::Task(zerin(), "t2", "u2", "f1", "p1", "w1", 2, 1, 1700000100);
  rows::Task(zerin(), "t3", "u2", "f2", "p1", "w1", 2, 1, 1700000200);
  TaskRepo repo(zerin());
  q::TaskQuery query;
  query.file_id = "f1";
  query.orders = {TaskRepo::kOldestFirst};
  // The operation is still unset, so both tasks of f1 come back; t3 belongs to f2.
  auto r = repo.Find(&query);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].id, "t1");
  EXPECT_EQ(r->rows[1].id, "t2");
  EXPECT_EQ(r->rows[0].peer_ip, "198.51.100.7");
  query.operation = 2;
  r = repo.Find(&query);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 1);
  query.orders = {"create_at asc; delete from task"};
  EXPECT_FALSE(repo.Find(&query).ok());
  // Counts in the table itself, past the repo, to show that the appended delete never ran.
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `task`"), 3);
}

}  // namespace
}  // namespace infras::repos
