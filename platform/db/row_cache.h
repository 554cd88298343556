// Where a row cache plugs into the record layer. The record layer decides
// what to cache (rows read by primary key of the tables the cache is
// switched on for), builds the keys and encodes the rows; a RowCache only
// keeps the bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::db {

// Keys are "<table>-<primary key>". Implementations must be thread-safe and
// must not throw;
// their failures are misses (Get) or ignored (Put, Del): the database stays
// the truth, and a write always deletes the cached row after the database
// has it.
class RowCache {
 public:
  virtual ~RowCache() = default;
  // The bytes stored under key; nullopt on a miss or any failure.
  virtual std::optional<std::string> Get(std::string_view key) = 0;
  virtual void Put(std::string_view key, std::string_view bytes) = 0;
  virtual void Del(std::string_view key) = 0;
  // Drops every entry of one table: called after a write that may touch many
  // rows (a Query<R>::Update, Delete or SoftDelete).
  virtual void DelTable(std::string_view table) = 0;
};

}  // namespace platform::db
