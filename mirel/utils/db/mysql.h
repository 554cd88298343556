// MySQL query helpers of the mirel family: a pooled handle opened from a
// data-source text, and raw SQL with '?' placeholders and bound arguments
// whose results come back as rows of column texts. Every statement is
// traced ("[sql]: <sql> args:<args>" at trace level) and every failure is
// reported through CheckErr(kCheckLog) and returned.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace mirel::db {

using Handle = std::unique_ptr<platform::db::Db>;
// One row: a text per column in select order; NULL reads as "".
using TextRow = std::vector<std::string>;
using TextRows = std::vector<TextRow>;
using Params = std::vector<platform::db::Value>;

// platform::db::ParseDsn (the data-source form the services share).
[[nodiscard]] platform::Result<platform::db::Config> ParseDsn(std::string_view dsn);

// A pooled handle: connections retired after max_lifetime seconds (0: never),
// at most max_open open (0: no limit), at most max_idle kept idle. Connects
// only when first used. Writes "[db opened]" at info level; a data source
// that cannot be used is written at critical level and returned.
[[nodiscard]] platform::Result<Handle> OpenDB(std::string_view dsn, int max_lifetime, int max_open, int max_idle);

// Closes the handle (null afterwards) and writes "[db closed] mysql".
void CloseDB(Handle& handle);

// Runs a query. All rows in server order, or the error: a failure part-way
// through the rows fails the whole query and returns no rows. Cells read as
// the database layer converts them: integers and texts as sent, DATETIME and
// TIMESTAMP as "YYYY-MM-DD HH:MM:SS", but DATE as "YYYY-MM-DD 00:00:00",
// TIME as "1900-01-01 HH:MM:SS" and DECIMAL without trailing zeros ("1.5"
// for 1.50); CAST such a column AS CHAR to get the server's own text.
[[nodiscard]] platform::Result<TextRows> DoQueryV(platform::db::Db& db, std::string_view sql,
                                                  std::span<const platform::db::Value> args);
template <class... P>
[[nodiscard]] platform::Result<TextRows> DoQuery(platform::db::Db& db, std::string_view sql, const P&... args) {
  const std::array<platform::db::Value, sizeof...(P)> v{platform::db::Value(args)...};
  return DoQueryV(db, sql, v);
}

// Runs a statement that returns no rows; the count of affected rows is not
// returned.
[[nodiscard]] platform::Status DoExecV(platform::db::Db& db, std::string_view sql,
                                       std::span<const platform::db::Value> args);
template <class... P>
[[nodiscard]] platform::Status DoExec(platform::db::Db& db, std::string_view sql, const P&... args) {
  const std::array<platform::db::Value, sizeof...(P)> v{platform::db::Value(args)...};
  return DoExecV(db, sql, v);
}

// Runs statements[i] with args[i], in order, in one transaction on one
// connection. The first failure rolls everything back, writes "[sql]:" and
// the statement at error level and is returned; later statements do not
// run. A failed commit is rolled back and returned. Fewer argument lists
// than statements is refused (kInvalid) before anything runs; extra lists
// are ignored. An empty batch commits an empty transaction.
[[nodiscard]] platform::Status DoExecBatch(platform::db::Db& db, const std::vector<std::string>& statements,
                                           const std::vector<Params>& args);

// The trace form of arguments: each one's text and ",": integers in
// decimal, texts unchanged, NULL as "<nil>", others by kind ("double",
// "bool", "time").
std::string ArgsText(std::span<const platform::db::Value> args);

}  // namespace mirel::db
