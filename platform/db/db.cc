// The pool-backed Db, its transactions and the raw SQL entry points.
#include "platform/db/db.h"

#include <algorithm>

#include "platform/db/internal.h"

namespace platform::db {

using detail::Conn;
using detail::Core;

// Compares the name exactly, letter case included. The result is false when no cache is set, so a
// caller that got true may dereference cache.
bool Core::cached(std::string_view table) const {
  return cache && std::find(cached_tables.begin(), cached_tables.end(), table) != cached_tables.end();
}

namespace {

// Del receives the key without its table, so a key must be distinct across all cached tables.
void dropCached(Core& core, std::string_view table, std::string_view key) {
  if (!core.cached(table)) return;
  if (key.empty()) {
    core.cache->DelTable(table);
  } else {
    core.cache->Del(key);
  }
}

}  // namespace

// ---- Executor

Result<ExecResult> Executor::ExecV(Sql sql, std::span<const Value> params) {
  // Has to live until run returns, because RunOn passes CallSite::Current() to the trace hook.
  CallSite here(sql.site());
  // A wrong placeholder count ends the call here, before run can borrow a connection.
  auto driver_sql = detail::ToDriverSql(sql.text(), params.size());
  if (!driver_sql.ok()) return driver_sql.status();
  ExecResult res;
  // run is virtual: a Db borrows a connection for this one statement, a Tx uses the one it holds.
  // The '?' text goes along for tracing and error messages; driver_sql is what executes.
  if (auto s = run(sql.text(), *driver_sql, params, nullptr, &res); !s.ok()) return s;
  return res;
}

Result<Rows> Executor::QueryV(Sql sql, std::span<const Value> params) {
  CallSite here(sql.site());
  auto driver_sql = detail::ToDriverSql(sql.text(), params.size());
  if (!driver_sql.ok()) return driver_sql.status();
  Rows rows;
  // A failure part-way through the result returns only the status; rows read so far are discarded.
  if (auto s = run(sql.text(), *driver_sql, params, &rows, nullptr); !s.ok()) return s;
  return rows;
}

Driver Executor::driver() const { return core_->driver; }
bool Executor::utc() const { return core_->cfg.utc; }

// ---- Tx

Tx::Tx(Core* core, std::unique_ptr<Conn> conn) : Executor(core), conn_(std::move(conn)) {}

// Moving conn_ leaves other with a null connection, so its destructor does not roll back the
// transaction that now lives here.
Tx::Tx(Tx&& other) noexcept
    : Executor(other.core_), conn_(std::move(other.conn_)), written_(std::move(other.written_)) {}

Tx::~Tx() {
  // A destructor cannot report a failed rollback, so the status is dropped; finish still marks
  // such a connection broken.
  if (conn_) (void)finish(false);
}

Status Tx::run(std::string_view sql, std::string_view driver_sql, std::span<const Value> params, Rows* rows,
               ExecResult* res) {
  if (!conn_) return Status(Code::kInvalid, "db: the transaction has already ended");
  return detail::RunOn(*conn_, *core_, sql, driver_sql, params, rows, res);
}

void Tx::wrote(std::string_view table, std::string_view key) {
  if (!core_->cached(table)) return;
  dropCached(*core_, table, key);
  // Kept so that finish can drop the same entry again; writes to uncached tables are not recorded.
  written_.emplace_back(table, key);
}

Status Tx::Commit() { return finish(true); }
Status Tx::Rollback() { return finish(false); }

Status Tx::finish(bool commit) {
  if (!conn_) return Status(Code::kInvalid, "db: the transaction has already ended");
  ExecResult r;
  Status s =
      detail::RunOn(*conn_, *core_, commit ? "COMMIT" : "ROLLBACK", commit ? "COMMIT" : "ROLLBACK", {}, nullptr, &r);
  if (!s.ok() && commit) {
    // Whatever the commit left, undo it; a connection that cannot even roll
    // back is not trusted again.
    if (!detail::RunOn(*conn_, *core_, "ROLLBACK", "ROLLBACK", {}, nullptr, &r).ok()) conn_->broken = true;
  } else if (!s.ok()) {
    // A failed rollback may leave the transaction open, so the connection must not be reused by
    // another borrower.
    conn_->broken = true;
  }
  // The move nulls conn_, which makes active() false, later statements fail and the destructor do
  // nothing. The broken flag has to be set before this, since Return reads it.
  core_->pool.Return(std::move(conn_));
  // Readers may have cached a row between our write and the end.
  for (const auto& [table, key] : written_) dropCached(*core_, table, key);
  written_.clear();
  // After a failed commit this is still the commit's error, even when the rollback that followed
  // succeeded.
  return s;
}

// ---- Db

Result<std::unique_ptr<Db>> Db::Open(const Config& cfg) {
  Driver driver;
  if (auto s = detail::CheckConfig(cfg, &driver); !s.ok()) return s;
  return std::unique_ptr<Db>(new Db(std::make_unique<Core>(cfg, driver)));
}

// The base is initialised before owned_, so core.get() is read before the pointer is moved away.
// Core stays at the same heap address, which each Tx also points to.
Db::Db(std::unique_ptr<Core> core) : Executor(core.get()), owned_(std::move(core)) {}

// Defined here because db.h only forward-declares Core, and unique_ptr needs the full type to
// delete it.
Db::~Db() = default;

Status Db::run(std::string_view sql, std::string_view driver_sql, std::span<const Value> params, Rows* rows,
               ExecResult* res) {
  auto c = core_->pool.Borrow();
  if (!c.ok()) return c.status();
  std::unique_ptr<Conn> conn = std::move(c).value();
  Status s = detail::RunOn(*conn, *core_, sql, driver_sql, params, rows, res);
  // Runs on failure too: the pool counts borrowed connections, and Return closes one that RunOn
  // marked broken.
  core_->pool.Return(std::move(conn));
  return s;
}

void Db::wrote(std::string_view table, std::string_view key) { dropCached(*core_, table, key); }

Result<Tx> Db::Begin() {
  auto c = core_->pool.Borrow();
  if (!c.ok()) return c.status();
  std::unique_ptr<Conn> conn = std::move(c).value();
  const char* begin = core_->driver == Driver::kSqlite ? "BEGIN IMMEDIATE" : "START TRANSACTION";
  ExecResult r;
  if (auto s = detail::RunOn(*conn, *core_, begin, begin, {}, nullptr, &r); !s.ok()) {
    // No Tx exists yet to give the connection back, so it is done by hand here.
    core_->pool.Return(std::move(conn));
    return s;
  }
  return Tx(core_, std::move(conn));
}

Status Db::Transact(const std::function<Status(Tx&)>& fn) {
  auto tx = Begin();
  if (!tx.ok()) return tx.status();
  Status s = fn(*tx);
  // fn may have ended the transaction itself; a second Commit would turn its result into kInvalid.
  if (!tx->active()) return s;
  if (!s.ok()) {
    (void)tx->Rollback();
    return s;
  }
  return tx->Commit();
}

Status Db::Ping() {
  auto c = core_->pool.Borrow();
  if (!c.ok()) return c.status();
  // No statement is run here; the check is the one Borrow makes before handing out a connection.
  core_->pool.Return(std::move(c).value());
  return Status::Ok();
}

Db::PoolStats Db::pool_stats() const { return core_->pool.Stats(); }

void Db::SetTrace(TraceFn fn) {
  // An empty fn wrapped in the lambda would make trace look set, and calling it would throw, so it
  // is stored as no trace.
  if (!fn) {
    core_->trace = nullptr;
    return;
  }
  core_->trace = [fn = std::move(fn)](std::string_view sql, std::span<const Value> params,
                                      const std::source_location*) { fn(sql, params); };
}

void Db::SetTrace(SiteTraceFn fn) { core_->trace = std::move(fn); }

// Without this overload a plain nullptr would be ambiguous, as both function types accept it.
void Db::SetTrace(std::nullptr_t) { core_->trace = nullptr; }

void Db::SetRowCache(std::shared_ptr<RowCache> cache, std::vector<std::string> tables) {
  // Both settings are replaced, not merged with earlier ones. A null cache switches caching off
  // for every table, whatever the list holds.
  core_->cache = std::move(cache);
  core_->cached_tables = std::move(tables);
}

}  // namespace platform::db
