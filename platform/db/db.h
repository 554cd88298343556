// A pooled database (MariaDB/MySQL or SQLite) that runs raw SQL with bound
// parameters, and RAII transactions on one borrowed connection.
//
//   auto db = platform::db::Db::Open(cfg);            // no connection yet
//   auto n = (*db)->Exec("UPDATE task SET state = ? WHERE id = ?", 2, id);
//   auto rows = (*db)->Query("SELECT id, size FROM file WHERE package_id = ?", pid);
//   for (auto row : *rows) use(row.String("id"), row.Uint64("size"));
//
// SQL text uses '?' for every value; values are always bound, never spliced
// into the text. A ':' outside single-quoted literals is refused (the driver
// would take it for a placeholder). Write SQL both dialects accept: quote
// identifiers with backticks, page with "LIMIT n OFFSET m". Nothing throws.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/call_site.h"
#include "platform/db/row_cache.h"
#include "platform/db/rows.h"
#include "platform/db/value.h"

namespace platform::db {

enum class Driver { kMysql, kSqlite };

struct Config {
  // "mysql" (MariaDB or MySQL) or "sqlite3".
  std::string driver;
  // mysql: server and account. Any characters are allowed; they are quoted
  // for the driver, never interpreted.
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::string charset = "utf8mb4";  // letters, digits and '_' only
  // sqlite3: the database file (created when missing). ":memory:" is one
  // private database per connection, so it limits the pool to one.
  std::string sqlite_path;

  // DATETIME values are UTC (and a MySQL session's time_zone is '+00:00');
  // otherwise both are the process's local time.
  bool utc = false;

  // Pool limits: at most max_open connections at once, at most max_idle kept
  // open while idle. A borrow waits up to borrow_timeout for a free
  // connection, then fails with kBusy. A connection older than max_lifetime
  // (0: no limit) is closed instead of reused.
  int max_open = 200;
  int max_idle = 20;
  std::chrono::milliseconds borrow_timeout{10000};
  std::chrono::seconds max_lifetime{0};
  // mysql: time-outs of connecting and of each network read or write (a
  // dropped peer is noticed after this); 0 leaves the driver's default.
  // sqlite3: connect_timeout is how long a statement waits for a lock.
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds io_timeout{120};

  // For logs: "mysql://user@host:port/database" or "sqlite3://path"; never
  // the password.
  std::string Describe() const;
};

struct ExecResult {
  uint64_t affected = 0;       // rows matched (MySQL: found, not only changed)
  int64_t last_insert_id = 0;  // auto-increment id of an INSERT's row, else 0
};

// The message of a failed statement is the driver's text followed by
// " [sql: <statement>]" (the values left out), for the logs. This is the
// driver's text alone, for answers that must not show the statement; a
// syntax error, whose text quotes the statement, is "SQL syntax error". A
// message of another kind comes back as it is.
std::string_view WithoutStatement(std::string_view message);

// Called before each statement with its SQL ('?' placeholders) and values.
// Values may hold secrets: a hook that logs them must redact.
using TraceFn = std::function<void(std::string_view sql, std::span<const Value> params)>;
// As TraceFn, with the place the statement was issued from (see
// call_site.h); null for a statement run outside any known place.
using SiteTraceFn =
    std::function<void(std::string_view sql, std::span<const Value> params, const std::source_location* site)>;

namespace detail {
struct Core;
struct Conn;
struct Access;
}  // namespace detail

// Something statements run on: the pool (each statement borrows a
// connection) or a transaction (its own connection). Thread-safety: a Db may
// be used from any number of threads; a Tx from one thread at a time.
class Executor {
 public:
  virtual ~Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs a statement that returns no rows. Errors: kInvalid (placeholder
  // count, ':' in the text, bad SQL), kConflict (duplicate key, lock
  // conflict), kTimeout (lock wait), kBusy (pool exhausted), kIo (connection
  // lost; the connection is replaced), kInternal (anything else).
  template <class... P>
  Result<ExecResult> Exec(Sql sql, const P&... params) {
    const std::array<Value, sizeof...(P)> v{Value(params)...};
    return ExecV(sql, v);
  }
  // Runs a query and returns all its rows. Errors as Exec.
  template <class... P>
  Result<Rows> Query(Sql sql, const P&... params) {
    const std::array<Value, sizeof...(P)> v{Value(params)...};
    return QueryV(sql, v);
  }
  Result<ExecResult> ExecV(Sql sql, std::span<const Value> params);
  Result<Rows> QueryV(Sql sql, std::span<const Value> params);

  Driver driver() const;
  bool utc() const;

 protected:
  explicit Executor(detail::Core* core) : core_(core) {}
  // Runs one statement whose placeholders are already ":p1", ":p2", ...
  // Fills rows (a query) or res (anything else); exactly one is non-null.
  virtual Status run(std::string_view sql, std::string_view driver_sql, std::span<const Value> params, Rows* rows,
                     ExecResult* res) = 0;
  // Remembers that a cached row (or a whole table when key is empty) was
  // written; the pool drops it at once, a transaction also after it ends.
  virtual void wrote(std::string_view table, std::string_view key) = 0;
  // Whether reads may be answered from the row cache (not inside a Tx).
  virtual bool cache_reads() const = 0;

  detail::Core* core_;

 private:
  friend struct detail::Access;
};

// A transaction on one connection. Rolls back when destroyed unless Commit
// succeeded, so a scope left by an error, an early return or an exception
// leaves nothing behind. After Commit or Rollback, statements fail with
// kInvalid. REQUIRES: destroyed before the Db it came from.
class Tx final : public Executor {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;

  // On failure the transaction is rolled back (or the connection dropped).
  Status Commit();
  Status Rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  friend class Db;
  Tx(detail::Core* core, std::unique_ptr<detail::Conn> conn);
  Status run(std::string_view sql, std::string_view driver_sql, std::span<const Value> params, Rows* rows,
             ExecResult* res) override;
  void wrote(std::string_view table, std::string_view key) override;
  bool cache_reads() const override { return false; }
  Status finish(bool commit);

  std::unique_ptr<detail::Conn> conn_;
  std::vector<std::pair<std::string, std::string>> written_;  // (table, key) to drop at the end
};

class Db final : public Executor {
 public:
  // Checks the configuration; connects only when first used.
  // Errors: kInvalid for a bad configuration.
  static Result<std::unique_ptr<Db>> Open(const Config& cfg);
  ~Db() override;

  // Borrows a connection and begins a transaction (SQLite: BEGIN IMMEDIATE,
  // so two writers never deadlock on a lock upgrade).
  Result<Tx> Begin();
  // Runs fn in a transaction: commits when fn returns ok, else rolls back
  // and returns fn's status. An exception from fn rolls back and propagates.
  Status Transact(const std::function<Status(Tx&)>& fn);
  // Borrows a connection (connecting or replacing a dead one) and gives it back.
  Status Ping();

  struct PoolStats {
    int open = 0;  // connections open, idle and borrowed
    int idle = 0;
  };
  PoolStats pool_stats() const;

  // REQUIRES for both: called before the Db is used from several threads.
  void SetTrace(TraceFn fn);
  void SetTrace(SiteTraceFn fn);
  void SetTrace(std::nullptr_t);  // no trace
  // Switches the row cache on for the named tables (see row_cache.h).
  void SetRowCache(std::shared_ptr<RowCache> cache, std::vector<std::string> tables);

 private:
  explicit Db(std::unique_ptr<detail::Core> core);
  Status run(std::string_view sql, std::string_view driver_sql, std::span<const Value> params, Rows* rows,
             ExecResult* res) override;
  void wrote(std::string_view table, std::string_view key) override;
  bool cache_reads() const override { return true; }

  std::unique_ptr<detail::Core> owned_;
};

}  // namespace platform::db
