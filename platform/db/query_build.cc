// Building and running the statements of a Query<R>: checked column names,
// bound values, soft-delete scope.
#include <ctime>

#include "platform/db/internal.h"

namespace platform::db::detail {
namespace {

// Writes the name in backticks without escaping it: a schema that passed its check has only
// letters, digits and underscores in its names, and a schema that failed is refused before a
// statement runs.
void bare(std::string& out, const Schema& s, size_t col) {
  out += '`';
  out += s.columns()[col].name;
  out += '`';
}

// With the table in front, a condition or sort on `id` stays unambiguous when a join brings in
// another table that has an `id` too.
void qualified(std::string& out, const Schema& s, size_t col) {
  out += '`';
  out += s.table();
  out += "`.`";
  out += s.columns()[col].name;
  out += '`';
}

// Placeholders outside single quotes, as ToDriverSql counts them.
size_t countPlaceholders(std::string_view sql) {
  size_t n = 0;
  bool quoted = false;
  for (char c : sql) {
    // A doubled quote inside a literal flips the flag twice, so the scan is still inside the
    // literal afterwards: "a = 'it''s ?' AND b = ?" counts 1.
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted) ++n;
  }
  return n;
}

// Translates the '?' text just before the run; if its placeholders do not match params.size(), the
// error comes back and nothing is sent to the database.
Result<uint64_t> execute(Executor& ex, const std::string& sql, std::span<const Value> params) {
  auto driver_sql = ToDriverSql(sql, params.size());
  if (!driver_sql.ok()) return driver_sql.status();
  ExecResult r;
  if (auto st = Access::Run(ex, sql, *driver_sql, params, nullptr, &r); !st.ok()) return st;
  return r.affected;
}

}  // namespace

// Keeps the first error only. The builder methods return nothing, so a bad call is remembered here
// and surfaces when Select, Count, Update or Delete checks error_.
void QuerySpec::fail(std::string msg) {
  if (error_.ok()) error_ = Status(Code::kInvalid, "db: query on `" + schema_->table() + "`: " + msg);
}

void QuerySpec::Where(std::string_view cond, std::span<const Value> params) {
  // Counted per condition: on the whole statement, one value too many here and one too few
  // elsewhere would cancel out and shift the bindings between them.
  if (countPlaceholders(cond) != params.size()) {
    return fail("condition '" + std::string(cond) + "' has " + std::to_string(countPlaceholders(cond)) +
                " placeholders for " + std::to_string(params.size()) + " values");
  }
  if (!where_.empty()) where_ += " AND ";
  // The parentheses keep an OR together: without them "a = ? OR b = ?" followed by another
  // condition would read as a OR (b AND c).
  where_ += '(';
  where_ += cond;
  where_ += ')';
  params_.insert(params_.end(), params.begin(), params.end());
}

void QuerySpec::Eq(std::string_view column, Value v) {
  auto i = schema_->ColumnIndex(column);
  if (!i) return fail("no column `" + std::string(column) + "`");
  Value b;
  if (auto st = ToBind(*schema_, *i, v, &b); !st.ok()) return fail(st.message());
  if (!where_.empty()) where_ += " AND ";
  qualified(where_, *schema_, *i);
  // "= NULL" is never true in SQL, so null needs IS NULL. That has no placeholder, so no value may
  // be pushed for it.
  if (b.is_null()) {
    where_ += " IS NULL";
    return;
  }
  where_ += " = ?";
  params_.push_back(std::move(b));
}

void QuerySpec::In(std::string_view column, std::span<const Value> values) {
  auto i = schema_->ColumnIndex(column);
  if (!i) return fail("no column `" + std::string(column) + "`");
  if (!where_.empty()) where_ += " AND ";
  // An empty list must match no row, and MySQL rejects "IN ()", so a condition that is false for
  // every row takes its place.
  if (values.empty()) {
    where_ += "1 = 0";
    return;
  }
  qualified(where_, *schema_, *i);
  where_ += " IN (";
  for (size_t n = 0; n < values.size(); ++n) {
    Value b;
    // Failing here leaves the list half written in where_; the recorded error keeps that text from
    // being run.
    if (auto st = ToBind(*schema_, *i, values[n], &b); !st.ok()) return fail(st.message());
    where_ += n ? ", ?" : "?";
    params_.push_back(std::move(b));
  }
  where_ += ')';
}

void QuerySpec::Join(std::string_view clause) {
  // Join text stands before WHERE in the statement, so a '?' here would take the first value meant
  // for a condition.
  if (countPlaceholders(clause) != 0) return fail("a join clause takes no values");
  joins_ += ' ';
  joins_ += clause;
}

// "-created" on table `t` gives "`t`.`created` DESC", "created" gives ASC. The schema is a
// parameter so that a joined table's column can be used; further calls add lower-ranking sort
// keys.
void QuerySpec::OrderBy(const Schema& of, std::string_view spec) {
  const bool desc = !spec.empty() && spec[0] == '-';
  if (desc) spec.remove_prefix(1);
  auto i = of.ColumnIndex(spec);
  if (!i) return fail("cannot order by `" + std::string(spec) + "`: not a column of `" + of.table() + "`");
  if (!order_.empty()) order_ += ", ";
  qualified(order_, of, *i);
  order_ += desc ? " DESC" : " ASC";
}

void QuerySpec::Limit(int64_t n, int64_t offset) {
  if (offset < 0) return fail("negative offset");
  // Every negative n is stored as -1, meaning no limit; 0 is kept and gives "LIMIT 0", so no rows.
  limit_ = n < 0 ? -1 : n;
  offset_ = offset;
}

void QuerySpec::Set(std::string_view column, Value v) {
  auto i = schema_->ColumnIndex(column);
  if (!i) return fail("no column `" + std::string(column) + "`");
  if (i == schema_->primary_key()) return fail("the primary key cannot be updated");
  Value b;
  if (auto st = ToBind(*schema_, *i, v, &b); !st.ok()) return fail(st.message());
  sets_.emplace_back(*i, std::move(b));
}

std::string QuerySpec::whereClause() const {
  std::string w = where_;
  if (schema_->soft_delete() && !unscoped_) {
    if (!w.empty()) w += " AND ";
    qualified(w, *schema_, *schema_->soft_delete());
    w += " IS NULL";
  }
  return w.empty() ? w : " WHERE " + w;
}

Result<Rows> QuerySpec::Select(Executor& ex, bool one) const {
  if (!schema_->status().ok()) return schema_->status();
  if (!error_.ok()) return error_;
  std::string sql = distinct_ ? "SELECT DISTINCT " : "SELECT ";
  sql += schema_->select_list();
  sql += " FROM `" + schema_->table() + "`" + joins_ + whereClause();
  if (!order_.empty()) sql += " ORDER BY " + order_;
  // A single-row read overrides the stored limit, but the offset still applies.
  int64_t limit = one ? 1 : limit_;
  if (limit >= 0) {
    sql += " LIMIT " + std::to_string(limit);
  } else if (offset_ > 0) {
    // Both dialects need a LIMIT before an OFFSET.
    sql += ex.driver() == Driver::kMysql ? " LIMIT 18446744073709551615" : " LIMIT -1";
  }
  if (offset_ > 0) sql += " OFFSET " + std::to_string(offset_);
  auto driver_sql = ToDriverSql(sql, params_.size());
  if (!driver_sql.ok()) return driver_sql.status();
  Rows rows;
  if (auto st = Access::Run(ex, sql, *driver_sql, params_, &rows, nullptr); !st.ok()) return st;
  return rows;
}

// Sort order, limit and offset are left out, so a paged query still gets the count of all matching
// rows.
Result<int64_t> QuerySpec::Count(Executor& ex) const {
  if (!schema_->status().ok()) return schema_->status();
  if (!error_.ok()) return error_;
  std::string from = " FROM `" + schema_->table() + "`" + joins_ + whereClause();
  // A plain COUNT(*) would include the duplicates that DISTINCT removes, so the distinct rows are
  // formed in a subquery first.
  std::string sql = distinct_ ? "SELECT COUNT(*) FROM (SELECT DISTINCT " + schema_->select_list() + from + ") AS d"
                              : "SELECT COUNT(*)" + from;
  auto driver_sql = ToDriverSql(sql, params_.size());
  if (!driver_sql.ok()) return driver_sql.status();
  Rows rows;
  if (auto st = Access::Run(ex, sql, *driver_sql, params_, &rows, nullptr); !st.ok()) return st;
  auto n = rows.empty() ? std::nullopt : rows[0].Int64(0);
  if (!n) return Status(Code::kInternal, "db: COUNT(*) on `" + schema_->table() + "` returned no number");
  return *n;
}

Result<uint64_t> QuerySpec::Update(Executor& ex) const {
  if (!schema_->status().ok()) return schema_->status();
  if (!error_.ok()) return error_;
  if (!joins_.empty()) return Status(Code::kInvalid, "db: Update does not take a join");
  if (sets_.empty()) return Status(Code::kInvalid, "db: Update without Set");
  std::string sql = "UPDATE `" + schema_->table() + "` SET ";
  std::vector<Value> params;
  params.reserve(sets_.size() + 1 + params_.size());
  bool updated_set = false;
  for (const auto& [col, v] : sets_) {
    if (!params.empty()) sql += ", ";
    bare(sql, *schema_, col);  // SQLite takes no table name in SET
    sql += " = ?";
    params.push_back(v);
    updated_set = updated_set || col == Access::Updated(*schema_);
  }
  // A value the caller gave for this column wins; otherwise the current time is written. The comma
  // needs no test because sets_ is not empty here.
  if (auto u = Access::Updated(*schema_); u && !updated_set) {
    sql += ", ";
    bare(sql, *schema_, *u);
    sql += " = ?";
    params.emplace_back(Time{static_cast<int64_t>(std::time(nullptr))});
  }
  sql += whereClause();
  // SET stands before WHERE, so its values go first: Eq("id", 7) and Set("n", 1) bind 1, then 7,
  // whichever was called first.
  params.insert(params.end(), params_.begin(), params_.end());
  auto n = execute(ex, sql, params);
  if (n.ok()) Access::Wrote(ex, schema_->table(), "");
  return n;
}

Result<uint64_t> QuerySpec::Delete(Executor& ex) const {
  if (!schema_->status().ok()) return schema_->status();
  if (!error_.ok()) return error_;
  if (!joins_.empty()) return Status(Code::kInvalid, "db: Delete does not take a join");
  // The soft-delete scope applies here too: rows already soft-deleted are removed only by an
  // unscoped query.
  auto n = execute(ex, "DELETE FROM `" + schema_->table() + "`" + whereClause(), params_);
  if (n.ok()) Access::Wrote(ex, schema_->table(), "");
  return n;
}

Result<uint64_t> QuerySpec::SoftDelete(Executor& ex) const {
  if (!schema_->soft_delete()) {
    return Status(Code::kInvalid, "db: table `" + schema_->table() + "` has no soft-delete column");
  }
  QuerySpec q = *this;
  q.unscoped_ = false;  // rows already deleted keep their time
  // Earlier Set calls are dropped from the copy, so only the deletion time is written, plus the
  // updated column that Update fills in.
  q.sets_.clear();
  q.sets_.emplace_back(*schema_->soft_delete(), Time{static_cast<int64_t>(std::time(nullptr))});
  return q.Update(ex);
}

}  // namespace platform::db::detail
