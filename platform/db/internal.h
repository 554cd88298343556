// Pieces shared by the library's .cc files: the pool, the connection, the
// state behind a Db, statement execution and the access the record layer
// needs to the executors. Not installed for other modules.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/db.h"
#include "platform/db/soci_inc.h"
#include "platform/db/table.h"

namespace platform::db::detail {

using Clock = std::chrono::steady_clock;

// One open connection. broken: a statement found it dead, so it is closed
// instead of going back to the pool.
struct Conn {
  soci::session session;
  Clock::time_point opened;
  Clock::time_point returned;  // last given back to the pool
  bool broken = false;
};

// Checks cfg; on success sets *driver.
Status CheckConfig(const Config& cfg, Driver* driver);
// The driver's connect string with every value quoted. REQUIRES: CheckConfig ok.
std::string ConnectString(const Config& cfg, Driver driver);

// A bounded set of connections; see Config for the limits. Thread-safe.
class Pool {
 public:
  Pool(const Config& cfg, Driver driver);
  ~Pool();  // REQUIRES: every borrowed connection was returned

  // An idle connection that is still open (its socket shows no close; one
  // idle for 30 s must also answer a ping), or a new one. kBusy when
  // max_open are out and none came back within borrow_timeout; kIo or kAuth
  // when connecting failed.
  Result<std::unique_ptr<Conn>> Borrow();
  // Keeps c for reuse unless it is broken, too old or over max_idle.
  void Return(std::unique_ptr<Conn> c);
  Db::PoolStats Stats() const;

 private:
  // Opens a connection for a slot already counted in open_.
  Result<std::unique_ptr<Conn>> openSlot();
  // Opens c's session (apart from openSlot: the lock analysis skips a
  // function with a try block, and openSlot takes the lock).
  Status connect(Conn& c) const;
  bool expired(const Conn& c) const;
  bool alive(Conn& c) const;

  const Config cfg_;
  const Driver driver_;
  const std::string connect_string_;
  const int max_open_;
  mutable platform::Mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_ GUARDED_BY(mu_);  // most recently used last
  int open_ GUARDED_BY(mu_) = 0;                             // idle, borrowed and being opened
};

struct Core {
  Core(const Config& c, Driver d) : cfg(c), driver(d), pool(c, d) {}
  bool cached(std::string_view table) const;

  const Config cfg;
  const Driver driver;
  Pool pool;
  SiteTraceFn trace;
  std::shared_ptr<RowCache> cache;
  std::vector<std::string> cached_tables;
};

// Rewrites '?' placeholders as ":p1", ":p2", ... (the driver's form).
// kInvalid when the count differs from nparams or the text has a ':'
// outside single quotes.
Result<std::string> ToDriverSql(std::string_view sql, size_t nparams);
// ":p<n>", n from 1.
void AppendPlaceholder(std::string& out, size_t n);

// Runs one statement on c (see Executor::run). Marks c broken when the
// connection was lost.
Status RunOn(Conn& c, const Core& core, std::string_view sql, std::string_view driver_sql,
             std::span<const Value> params, Rows* rows, ExecResult* res);

// A record field's value as bound: a DATETIME column's Unix seconds become
// a Time, 0 becomes NULL. kInvalid for a text in a DATETIME column.
Status ToBind(const Schema& s, size_t col, const Value& v, Value* out);

// What the record layer reaches inside executors and schemas.
struct Access {
  static Status Run(Executor& ex, std::string_view sql, std::string_view driver_sql, std::span<const Value> params,
                    Rows* rows, ExecResult* res) {
    return ex.run(sql, driver_sql, params, rows, res);
  }
  static void Wrote(Executor& ex, std::string_view table, std::string_view key) { ex.wrote(table, key); }
  static bool CacheReads(const Executor& ex) { return ex.cache_reads(); }
  static Core& CoreOf(const Executor& ex) { return *ex.core_; }
  static const std::string& GetSql(const Schema& s) { return s.get_sql_; }
  static const std::string& InsertSql(const Schema& s, bool with_key) {
    return with_key ? s.insert_sql_ : s.insert_auto_sql_;
  }
  static const std::string& UpdateSql(const Schema& s) { return s.update_sql_; }
  static const std::string& DeleteSql(const Schema& s) { return s.delete_sql_; }
  static const std::string& SoftDeleteSql(const Schema& s) { return s.soft_delete_sql_; }
  static std::optional<size_t> Created(const Schema& s) { return s.created_; }
  static std::optional<size_t> Updated(const Schema& s) { return s.updated_; }
};

}  // namespace platform::db::detail
