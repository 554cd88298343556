// Running list statements: every row (no query), a counted page, or the
// first matching row. Rows are read into records through the table's own
// row mapping; a failing count or read ends the call with the database's
// error and no rows. Each helper's statements are traced with the place of
// the repository code that called it (`site`, left to its default).
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "domain/repos/errors.h"
#include "domain/repos/queries.h"
#include "infras/repos/list_statement.h"
#include "platform/db/db.h"
#include "platform/db/table.h"

namespace infras::repos {

// Reads the cells after the table's own columns of one row into the
// record (cells from `first` on).
template <class R>
using ExtraCells = std::function<void(const platform::db::Row& row, size_t first, R& out)>;

template <class R>
platform::Result<std::vector<R>> ReadRows(platform::db::Executor& ex, const platform::db::Table<R>& table,
                                          const std::string& sql, const std::vector<platform::db::Value>& values,
                                          const ExtraCells<R>& extra = nullptr,
                                          std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  auto rows = ex.QueryV(sql, values);
  if (!rows.ok()) return rows.status();
  std::vector<R> out;
  out.reserve(rows->size());
  const size_t n = table.schema().columns().size();
  for (auto row : *rows) {
    out.emplace_back();
    if (auto s = table.FromRow(row, 0, rows->utc(), &out.back()); !s.ok()) return s;
    if (extra) extra(row, n, out.back());
  }
  return out;
}

// The one integer a COUNT(*) or SUM statement answers; 0 for NULL.
inline platform::Result<int64_t> ReadNumber(platform::db::Executor& ex, const std::string& sql,
                                            const std::vector<platform::db::Value>& values,
                                            std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  auto rows = ex.QueryV(sql, values);
  if (!rows.ok()) return rows.status();
  if (rows->empty() || rows->columns() == 0) return int64_t{0};
  return (*rows)[0].Int64(0).value_or(0);
}

// "?, ?, ?" for n values (n > 0).
inline std::string Marks(size_t n) {
  std::string m;
  for (size_t i = 0; i < n; ++i) m += i == 0 ? "?" : ", ?";
  return m;
}

// The values of a list of texts, to bind with Marks(list.size()).
inline std::vector<platform::db::Value> TextValues(const std::vector<std::string>& list) {
  return std::vector<platform::db::Value>(list.begin(), list.end());
}

// Every row st selects, unpaged and uncounted; the total is the number of
// rows read. REQUIRES: st was built on table's schema.
template <class R>
platform::Result<domain::repos::ListResult<R>> ListRows(platform::db::Executor& ex, const platform::db::Table<R>& table,
                                                        const ListStatement& st,
                                                        std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  auto rows = ReadRows(ex, table, st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  domain::repos::ListResult<R> out;
  out.total = static_cast<int64_t>(rows->size());
  out.rows = std::move(rows).value();
  return out;
}

// With no query: every row of the table (soft-deleted ones left out unless
// with_deleted), no order, no count; the total is the number of rows read.
template <class R>
platform::Result<domain::repos::ListResult<R>> ListAll(platform::db::Executor& ex, const platform::db::Table<R>& table,
                                                       bool with_deleted = false,
                                                       std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  ListStatement st(table.schema());
  if (with_deleted) st.Unscoped();
  return ListRows(ex, table, st);
}

// With a query: the count of matching rows (before paging), then the page.
// REQUIRES: st was built on table's schema.
template <class R>
platform::Result<domain::repos::ListResult<R>> ListPage(platform::db::Executor& ex, const platform::db::Table<R>& table,
                                                        const ListStatement& st, const ExtraCells<R>& extra = nullptr,
                                                        std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  auto count = ReadNumber(ex, st.CountSql(), st.values());
  if (!count.ok()) return count.status();
  domain::repos::ListResult<R> out;
  out.total = *count;
  auto rows = ReadRows(ex, table, st.SelectSql(), st.values(), extra);
  if (!rows.ok()) return rows.status();
  out.rows = std::move(rows).value();
  return out;
}

// The first matching row in key order; ErrNotFound when none matches.
template <class R>
platform::Result<R> ReadFirst(platform::db::Executor& ex, const platform::db::Table<R>& table, const ListStatement& st,
                              std::source_location site = std::source_location::current()) {
  platform::db::CallSite here(site);
  auto rows = ReadRows(ex, table, st.FirstSql(), st.values());
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return domain::repos::ErrNotFound();
  return std::move(rows->front());
}

}  // namespace infras::repos
