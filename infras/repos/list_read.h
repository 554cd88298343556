// Running list statements: every row (no query), a counted page, or the
// first matching row. Rows are read into records through the table's own
// row mapping; a failing count or read ends the call with the database's
// error and no rows.
#pragma once

#include <vector>

#include "domain/repos/errors.h"
#include "domain/repos/queries.h"
#include "infras/repos/list_statement.h"
#include "platform/db/db.h"
#include "platform/db/table.h"

namespace infras::repos {

template <class R>
platform::Result<std::vector<R>> ReadRows(platform::db::Executor& ex, const platform::db::Table<R>& table,
                                          const std::string& sql, const std::vector<platform::db::Value>& values) {
  auto rows = ex.QueryV(sql, values);
  if (!rows.ok()) return rows.status();
  std::vector<R> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    out.emplace_back();
    if (auto s = table.FromRow(row, 0, rows->utc(), &out.back()); !s.ok()) return s;
  }
  return out;
}

// With no query: every row of the table (soft-deleted ones left out), no
// order, no count; the total is the number of rows read.
template <class R>
platform::Result<domain::repos::ListResult<R>> ListAll(platform::db::Executor& ex,
                                                       const platform::db::Table<R>& table) {
  ListStatement st(table.schema());
  auto rows = ReadRows(ex, table, st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  domain::repos::ListResult<R> out;
  out.total = static_cast<int64_t>(rows->size());
  out.rows = std::move(rows).value();
  return out;
}

// With a query: the count of matching rows (before paging), then the page.
// REQUIRES: st was built on table's schema.
template <class R>
platform::Result<domain::repos::ListResult<R>> ListPage(platform::db::Executor& ex,
                                                        const platform::db::Table<R>& table,
                                                        const ListStatement& st) {
  auto count = ex.QueryV(st.CountSql(), st.values());
  if (!count.ok()) return count.status();
  domain::repos::ListResult<R> out;
  out.total = count->empty() ? 0 : (*count)[0].Int64(0).value_or(0);
  auto rows = ReadRows(ex, table, st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  out.rows = std::move(rows).value();
  return out;
}

// The first matching row in key order; ErrNotFound when none matches.
template <class R>
platform::Result<R> ReadFirst(platform::db::Executor& ex, const platform::db::Table<R>& table,
                              const ListStatement& st) {
  auto rows = ReadRows(ex, table, st.FirstSql(), st.values());
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return domain::repos::ErrNotFound();
  return std::move(rows->front());
}

}  // namespace infras::repos
