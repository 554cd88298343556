// Table sync for MariaDB/MySQL and SQLite: reads what exists from the
// catalogue and adds what is missing, one DDL statement at a time.
#include "platform/db/sync.h"

#include <charconv>

#include "platform/db/internal.h"

namespace platform::db {
namespace {

using detail::Access;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string typeName(const ColumnDef& c, Driver d) {
  switch (c.type) {
    case SqlType::kAuto:  // Column<R> always resolves the type
    case SqlType::kVarchar: return "VARCHAR(" + std::to_string(c.length) + ")";
    case SqlType::kText: return "TEXT";
    case SqlType::kInt: return d == Driver::kSqlite && c.auto_increment ? "INTEGER" : "INT";
    case SqlType::kBigInt: return d == Driver::kSqlite && c.auto_increment ? "INTEGER" : "BIGINT";
    case SqlType::kBool: return "BOOL";
    case SqlType::kDouble: return "DOUBLE";
    case SqlType::kDateTime: return "DATETIME";
  }
  return "TEXT";
}

// The literal of a default; Schema checked that texts need no escaping.
std::string literal(const Value& v) {
  if (v.kind() == Value::Kind::kString) return "'" + v.string_value() + "'";
  if (v.is_null()) return "NULL";
  return *v.AsString();
}

// The zero value SQLite needs to add a NOT NULL column to existing rows.
std::string zeroLiteral(const ColumnDef& c) {
  switch (c.type) {
    case SqlType::kVarchar:
    case SqlType::kText:
    case SqlType::kAuto: return "''";
    case SqlType::kDateTime: return "'0000-00-00 00:00:00'";  // reads back as 0
    default: return "0";
  }
}

// `name` TYPE [NOT NULL] [DEFAULT x]; adding: a column for ALTER TABLE ADD.
std::string columnSql(const ColumnDef& c, Driver d, bool adding) {
  std::string s = "`" + c.name + "` " + typeName(c, d);
  if (c.auto_increment) return s + (d == Driver::kSqlite ? " PRIMARY KEY AUTOINCREMENT" : " NOT NULL AUTO_INCREMENT");
  if (c.not_null) s += " NOT NULL";
  if (c.default_value) {
    s += " DEFAULT " + literal(*c.default_value);
  } else if (adding && c.not_null && d == Driver::kSqlite) {
    s += " DEFAULT " + zeroLiteral(c);
  }
  return s;
}

std::string indexName(const Schema& s, const IndexDef& ix) {
  return (ix.unique ? "uqe_" : "idx_") + s.table() + "_" + ix.name;
}

struct ExistingIndex {
  std::string name;  // lower case
  bool unique = false;
  std::vector<std::string> columns;  // lower case, in order
};

Result<bool> tableExists(Executor& ex, const Schema& s) {
  auto rows = ex.driver() == Driver::kMysql
                  ? ex.Query(
                        "SELECT COUNT(*) FROM information_schema.TABLES "
                        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                        s.table())
                  : ex.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", s.table());
  if (!rows.ok()) return rows.status();
  return !rows->empty() && (*rows)[0].Int64(0).value_or(0) > 0;
}

Result<std::vector<std::string>> existingColumns(Executor& ex, const Schema& s) {
  auto rows = ex.driver() == Driver::kMysql ? ex.Query(
                                                  "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
                                                  "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                                                  s.table())
                                            : ex.Query("SELECT name FROM pragma_table_info(?)", s.table());
  if (!rows.ok()) return rows.status();
  std::vector<std::string> out;
  for (auto row : *rows) out.push_back(lower(row.String(0).value_or("")));
  return out;
}

Result<std::vector<ExistingIndex>> existingIndexes(Executor& ex, const Schema& s) {
  auto rows = ex.driver() == Driver::kMysql
                  ? ex.Query(
                        "SELECT INDEX_NAME, NON_UNIQUE = 0, COLUMN_NAME FROM information_schema.STATISTICS "
                        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY INDEX_NAME, SEQ_IN_INDEX",
                        s.table())
                  : ex.Query(
                        "SELECT il.name, il.`unique`, ii.name FROM pragma_index_list(?) AS il, "
                        "pragma_index_info(il.name) AS ii ORDER BY il.name, ii.seqno",
                        s.table());
  if (!rows.ok()) return rows.status();
  std::vector<ExistingIndex> out;
  for (auto row : *rows) {
    std::string name = lower(row.String(0).value_or(""));
    if (out.empty() || out.back().name != name) out.push_back({name, row.Bool(1).value_or(false), {}});
    out.back().columns.push_back(lower(row.String(2).value_or("")));
  }
  return out;
}

bool present(const std::vector<ExistingIndex>& have, const std::string& name, const IndexDef& want) {
  std::vector<std::string> cols;
  for (const auto& c : want.columns) cols.push_back(lower(c));
  for (const auto& h : have)
    if (h.name == lower(name) || (h.unique == want.unique && h.columns == cols)) return true;
  return false;
}

class Syncer {
 public:
  Syncer(Executor& ex, std::vector<std::string>& done) : ex_(ex), done_(done) {}

  Status Table(const Schema& s) {
    if (!s.status().ok()) return s.status();
    auto exists = tableExists(ex_, s);
    if (!exists.ok()) return exists.status();
    if (!*exists) {
      if (auto st = run(createSql(s)); !st.ok()) return st;
    } else if (auto st = addColumns(s); !st.ok()) {
      return st;
    }
    return addIndexes(s);
  }

 private:
  Status run(const std::string& sql) {
    auto r = ex_.Exec(sql);
    if (!r.ok()) return r.status();
    done_.push_back(sql);
    return Status::Ok();
  }

  std::string createSql(const Schema& s) {
    const Driver d = ex_.driver();
    std::string sql = "CREATE TABLE IF NOT EXISTS `" + s.table() + "` (";
    for (size_t i = 0; i < s.columns().size(); ++i) {
      if (i) sql += ", ";
      sql += columnSql(s.columns()[i], d, false);
    }
    auto pk = s.primary_key();
    if (pk && !(d == Driver::kSqlite && s.columns()[*pk].auto_increment))
      sql += ", PRIMARY KEY (`" + s.columns()[*pk].name + "`)";
    sql += ")";
    if (d == Driver::kMysql) sql += " ENGINE=InnoDB DEFAULT CHARSET=" + Access::CoreOf(ex_).cfg.charset;
    return sql;
  }

  Status addColumns(const Schema& s) {
    auto have = existingColumns(ex_, s);
    if (!have.ok()) return have.status();
    for (const ColumnDef& c : s.columns()) {
      if (std::find(have->begin(), have->end(), lower(c.name)) != have->end()) continue;
      if (c.primary_key) {
        return Status(Code::kInvalid,
                      "db: sync: cannot add primary key column `" + c.name + "` to existing table `" + s.table() + "`");
      }
      if (auto st = run("ALTER TABLE `" + s.table() + "` ADD COLUMN " + columnSql(c, ex_.driver(), true)); !st.ok())
        return st;
    }
    return Status::Ok();
  }

  Status addIndexes(const Schema& s) {
    auto have = existingIndexes(ex_, s);
    if (!have.ok()) return have.status();
    for (const IndexDef& ix : s.indexes()) {
      const std::string name = indexName(s, ix);
      if (present(*have, name, ix)) continue;
      std::string sql =
          std::string(ix.unique ? "CREATE UNIQUE INDEX `" : "CREATE INDEX `") + name + "` ON `" + s.table() + "` (";
      for (size_t i = 0; i < ix.columns.size(); ++i) sql += (i ? ", `" : "`") + ix.columns[i] + "`";
      if (auto st = run(sql + ")"); !st.ok()) return st;
    }
    return Status::Ok();
  }

  Executor& ex_;
  std::vector<std::string>& done_;
};

}  // namespace

Result<std::vector<std::string>> Sync(Executor& ex, std::initializer_list<const Schema*> tables) {
  std::vector<std::string> done;
  Syncer syncer(ex, done);
  for (const Schema* s : tables)
    if (auto st = syncer.Table(*s); !st.ok()) return st;
  return done;
}

}  // namespace platform::db
