// Every declared column exists in the deployment's tables with a type the
// record can read (and, where a width is declared, at least that width):
// the administration tables as the fixture writes them, the transfer
// tables as the transfer service's sync creates them.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "testing/admin_schema.h"

namespace domain::models {
namespace {

using platform::db::ColumnDef;
using platform::db::SqlType;
using testing_util::AdminDb;

struct LiveColumn {
  std::string type;  // information_schema data_type
  int64_t length = 0;
};

bool isText(const std::string& t) {
  return t == "varchar" || t == "char" || t == "text" || t == "tinytext" || t == "mediumtext" || t == "longtext";
}
bool isInteger(const std::string& t) {
  return t == "tinyint" || t == "smallint" || t == "mediumint" || t == "int" || t == "bigint";
}

// Empty when compatible, else why not.
std::string mismatch(const ColumnDef& c, const LiveColumn& live) {
  const std::string& t = live.type;
  switch (c.type) {
    case SqlType::kVarchar:
      if (t == "decimal") return "";  // decimal numbers are read as their text
      if (!isText(t)) return "not a text column: " + t;
      if (t == "varchar" || t == "char") {
        if (live.length < c.length) {
          return "narrower than declared: " + std::to_string(live.length) + " < " + std::to_string(c.length);
        }
      }
      return "";
    case SqlType::kText: return isText(t) ? "" : "not a text column: " + t;
    case SqlType::kInt:
    case SqlType::kBigInt:
    case SqlType::kBool: return isInteger(t) || t == "bit" ? "" : "not an integer column: " + t;
    case SqlType::kDouble: return t == "double" || t == "float" || t == "decimal" ? "" : "not a number column: " + t;
    case SqlType::kDateTime: return t == "datetime" || t == "timestamp" ? "" : "not a date-time column: " + t;
    case SqlType::kAuto: return "no type";
  }
  return "unknown";
}

class SchemaCheckTest : public testing_util::AdminSchemaTest {};

// Catches a declared column the deployment lacks, a text column declared
// wider than the table's, and a column mapped to the wrong kind.
TEST_F(SchemaCheckTest, DeclaredColumnsMatchTheTables) {
  for (const auto& entry : AllTables()) {
    const auto& s = *entry.schema;
    SCOPED_TRACE(s.table());
    ASSERT_TRUE(s.status().ok()) << s.status().ToString();
    AdminDb which = entry.admin_db ? AdminDb::kAdmin : AdminDb::kZerin;
    auto rows = db(which).Query(
        "SELECT column_name AS n, data_type AS t, character_maximum_length AS l FROM information_schema.columns "
        "WHERE table_schema = ? AND table_name = ?",
        databases().name(which), s.table());
    ASSERT_TRUE(rows.ok()) << rows.status().ToString();
    std::map<std::string, LiveColumn> live;
    for (auto r : *rows) live[r.String("n").value_or("")] = {r.String("t").value_or(""), r.Int64("l").value_or(0)};
    ASSERT_FALSE(live.empty()) << "no such table";
    for (const auto& c : s.columns()) {
      auto it = live.find(c.name);
      if (it == live.end()) {
        ADD_FAILURE() << "`" << c.name << "` missing";
        continue;
      }
      EXPECT_EQ(mismatch(c, it->second), "") << "`" << c.name << "`";
    }
  }
}

// Catches a declared index the deployment's tables lack (the blacklist's
// user_id index: without it every company request's blacklist test reads
// the whole blacklist).
TEST_F(SchemaCheckTest, DeclaredIndexesExist) {
  for (const auto& entry : AllTables()) {
    const auto& s = *entry.schema;
    SCOPED_TRACE(s.table());
    AdminDb which = entry.admin_db ? AdminDb::kAdmin : AdminDb::kZerin;
    auto rows = db(which).Query(
        "SELECT index_name AS i, column_name AS c FROM information_schema.statistics WHERE table_schema = ? AND "
        "table_name = ? ORDER BY index_name, seq_in_index",
        databases().name(which), s.table());
    ASSERT_TRUE(rows.ok()) << rows.status().ToString();
    std::map<std::string, std::vector<std::string>> live;
    for (auto r : *rows) live[r.String("i").value_or("")].push_back(r.String("c").value_or(""));
    for (const auto& ix : s.indexes()) {
      bool found = false;
      for (const auto& [name, columns] : live) found = found || columns == ix.columns;
      EXPECT_TRUE(found) << "no index over the columns of " << ix.name;
    }
  }
}

// Catches a list by operation time scanning the whole operation log.
TEST_F(SchemaCheckTest, OperationLogIsIndexedByOperationTime) {
  for (AdminDb which : {AdminDb::kZerin, AdminDb::kLog}) {
    auto rows = db(which).Query(
        "SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = ? AND table_name = 'log_op' "
        "AND column_name = 'operation_at' AND seq_in_index = 1",
        databases().name(which));
    ASSERT_TRUE(rows.ok()) << rows.status().ToString();
    EXPECT_GE((*rows)[0].Int64(0).value_or(0), 1);
  }
}

}  // namespace
}  // namespace domain::models
