// The MySQL helpers over platform::db: tracing and error reporting around
// raw statements and batches.
#include "mirel/utils/db/mysql.h"

#include <limits>

#include "platform/db/dsn.h"

#include "mirel/utils/check_err.h"
#include "mirel/utils/log.h"

namespace mirel::db {
namespace {

using platform::Code;
using platform::Result;
using platform::Status;
using platform::db::Value;

// Opens a pooled database handle and runs statements through it, handing result cells back as
// strings. The handle from OpenDB serves DoQueryV, DoExecV and DoExecBatch until CloseDB resets
// it. Each statement is traced before it is sent, so the log shows it even when it fails, and
// failures are both reported and returned. DoExecBatch adds a transaction around its statements.
void trace(std::string_view sql, std::span<const Value> args) {
  std::string line = "[sql]: ";
  line.append(sql).append(" args:").append(ArgsText(args));
  Log(LogLevel::kTrace, line);
}

}  // namespace

// Each argument is followed by a comma, the last one too, and texts are not quoted: 7, NULL and
// "a" give "7,<nil>,a,".
std::string ArgsText(std::span<const Value> args) {
  std::string out;
  for (const Value& v : args) {
    switch (v.kind()) {
      case Value::Kind::kNull: out += "<nil>"; break;
      case Value::Kind::kInt: out += std::to_string(v.int_value()); break;
      case Value::Kind::kUint: out += std::to_string(v.uint_value()); break;
      case Value::Kind::kString: out += v.string_value(); break;
      case Value::Kind::kDouble: out += "double"; break;
      case Value::Kind::kBool: out += "bool"; break;
      case Value::Kind::kTime: out += "time"; break;
    }
    out += ',';
  }
  return out;
}

Result<platform::db::Config> ParseDsn(std::string_view dsn) { return platform::db::ParseDsn(dsn); }

Result<Handle> OpenDB(std::string_view dsn, int max_lifetime, int max_open, int max_idle) {
  auto cfg = ParseDsn(dsn);
  if (cfg.ok()) {
    cfg->max_lifetime = std::chrono::seconds(max_lifetime > 0 ? max_lifetime : 0);
    // Zero and negative limits both mean unlimited, expressed as the largest int.
    cfg->max_open = max_open > 0 ? max_open : std::numeric_limits<int>::max();
    cfg->max_idle = max_idle > 0 ? max_idle : 0;
    auto db = platform::db::Db::Open(*cfg);
    if (db.ok()) {
      Log(LogLevel::kInfo, "[db opened]");
      return std::move(*db);
    }
    // Moves the open error into cfg, so that a bad data source and a failed open share the log
    // line and return below.
    cfg = db.status();
  }
  Log(LogLevel::kCritical, cfg.status().message());
  return cfg.status();
}

void CloseDB(Handle& handle) {
  // Destroys the pool, so no reference taken from the handle may be used afterwards.
  handle.reset();
  Log(LogLevel::kInfo, "[db closed] mysql");
}

Result<TextRows> DoQueryV(platform::db::Db& db, std::string_view sql, std::span<const Value> args) {
  trace(sql, args);
  auto rows = db.QueryV(sql, args);
  if (!rows.ok()) {
    CheckErr(rows.status(), kCheckLog);
    return rows.status();
  }
  TextRows out;
  out.reserve(rows->size());
  const size_t cols = rows->columns();
  for (auto row : *rows) {
    TextRow r;
    r.reserve(cols);
    // A NULL cell and an empty text look the same to the caller.
    for (size_t c = 0; c < cols; ++c) r.push_back(row.String(c).value_or(""));
    out.push_back(std::move(r));
  }
  return out;
}

Status DoExecV(platform::db::Db& db, std::string_view sql, std::span<const Value> args) {
  trace(sql, args);
  auto res = db.ExecV(sql, args);
  if (!res.ok()) {
    CheckErr(res.status(), kCheckLog);
    return res.status();
  }
  return Status::Ok();
}

Status DoExecBatch(platform::db::Db& db, const std::vector<std::string>& statements, const std::vector<Params>& args) {
  // Checked before Begin because the loop reads args[i] for every statement.
  if (args.size() < statements.size()) {
    Status st(Code::kInvalid, "batch of " + std::to_string(statements.size()) + " statements has only " +
                                  std::to_string(args.size()) + " argument lists");
    CheckErr(st, kCheckLog);
    return st;
  }
  auto tx = db.Begin();
  if (!tx.ok()) {
    CheckErr(tx.status(), kCheckLog);
    return tx.status();
  }
  for (size_t i = 0; i < statements.size(); ++i) {
    trace(statements[i], args[i]);
    auto res = tx->ExecV(statements[i], args[i]);
    if (!res.ok()) {
      CheckErr(res.status(), kCheckLog);
      // A failed rollback is only reported; the caller still gets the error of the statement that
      // caused it.
      CheckErr(tx->Rollback(), kCheckLog);
      Log(LogLevel::kError, "[sql]:" + statements[i]);
      return res.status();
    }
  }
  // A failed commit rolls back (or drops the connection) on its own.
  Status st = tx->Commit();
  CheckErr(st, kCheckLog);
  return st;
}

}  // namespace mirel::db
