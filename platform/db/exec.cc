// Running one statement on a connection: binding the values, reading the
// rows into Values, and turning driver errors into Status codes.
#include <strings.h>

#include <cstdio>
#include <ctime>

#include "platform/db/internal.h"

namespace platform::db::detail {
namespace {

// Storage for one bound value; must stay put until the statement is done.
struct Bind {
  // Holds kInt values and also kBool, which is bound as 1 or 0.
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::tm t{};
  // Gives a NULL something to bind to; the indicator says that its content does not count.
  std::string null_text;
  soci::indicator ind = soci::i_ok;
};

// Registers one value with the statement. SOCI keeps references, not copies, so b and v must both
// outlive the execution. Values are matched to placeholders by position, hence the calls must come
// in parameter order.
void bind(soci::statement& st, Bind& b, const Value& v, bool utc) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      b.ind = soci::i_null;
      st.exchange(soci::use(b.null_text, b.ind));
      return;
    case Value::Kind::kInt:
      b.i = v.int_value();
      st.exchange(soci::use(b.i, b.ind));
      return;
    case Value::Kind::kUint:
      b.u = v.uint_value();
      st.exchange(soci::use(b.u, b.ind));
      return;
    case Value::Kind::kDouble:
      b.d = v.double_value();
      st.exchange(soci::use(b.d, b.ind));
      return;
    // Text is handed over straight from v, with only the indicator kept in b, which avoids copying
    // long strings.
    case Value::Kind::kString: st.exchange(soci::use(v.string_value(), b.ind)); return;
    case Value::Kind::kBool:
      b.i = v.bool_value() ? 1 : 0;
      st.exchange(soci::use(b.i, b.ind));
      return;
    case Value::Kind::kTime: {
      // The column has no zone, so the Unix seconds are split into calendar fields in the
      // configured one: with utc set, 0 is bound as 1970-01-01 00:00:00.
      std::time_t t = static_cast<std::time_t>(v.time_value().unix);
      if (utc) {
        gmtime_r(&t, &b.t);
      } else {
        localtime_r(&t, &b.t);
      }
      st.exchange(soci::use(b.t, b.ind));
      return;
    }
  }
}

std::string dateText(const std::tm& t) {
  char buf[40];
  // tm counts years from 1900 and months from 0: tm_year 124, tm_mon 0 and tm_mday 5 print as
  // "2024-01-05".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

// Reads cell i into out; false for a type we do not read.
bool cell(const soci::row& r, size_t i, Value& out) {
  // Has to come first, since SOCI's typed get throws on a NULL cell.
  if (r.get_indicator(i) == soci::i_null) {
    out = Value();
    return true;
  }
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml: out = Value(r.get<std::string>(i)); return true;
    case soci::dt_double: out = Value(r.get<double>(i)); return true;
    case soci::dt_integer: out = Value(r.get<int>(i)); return true;
    case soci::dt_long_long: out = Value(r.get<long long>(i)); return true;
    case soci::dt_unsigned_long_long: out = Value(r.get<unsigned long long>(i)); return true;
    // A date leaves as text without a zone; the utc flag that RunOn gives to Rows tells how it is
    // meant.
    case soci::dt_date: out = Value(dateText(r.get<std::tm>(i))); return true;
    case soci::dt_blob: break;
  }
  return false;
}

bool startsWithInsert(std::string_view sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string_view::npos) return false;
  sql.remove_prefix(i);
  return sql.size() >= 6 && (strncasecmp(sql.data(), "insert", 6) == 0 || strncasecmp(sql.data(), "replace", 6) == 0);
}

// MariaDB/MySQL error numbers.
Code mysqlCode(unsigned n, bool* lost) {
  // Sets *lost only for errors that mean the connection is gone and never clears it, so the caller
  // must start it as false.
  switch (n) {
    case 2002:
    case 2003:
    case 2006:
    case 2013:
    case 2055:  // client: cannot reach / gone / lost
    case 1053:
    case 1927:
    case 4031:  // server shutdown, killed, idle time-out
      *lost = true;
      return Code::kIo;
    case 1062:
    case 1586:
    case 1213:
    case 1022: return Code::kConflict;  // duplicate key, deadlock
    case 1205: return Code::kTimeout;   // lock wait time-out
    case 1044:
    case 1045:
    case 1142:
    case 1143: return Code::kAuth;  // denied
    case 1054:
    case 1146:
    case 1049:
    case 1064:
    case 1048:
    case 1136:
    case 1292:
    case 1364:
    case 1366:
    case 1406:
    case 1265: return Code::kInvalid;  // no such column, table, database; syntax; NULL in NOT NULL; bad value
    default: return Code::kInternal;
  }
}

Code sqliteCode(int rc) {
  // Extended result codes carry the primary code in the low byte: 2067 is 8 * 256 + 19, so it is
  // treated as 19, a constraint failure.
  switch (rc & 0xff) {
    case 19: return Code::kConflict;  // SQLITE_CONSTRAINT
    case 5:
    case 6: return Code::kTimeout;  // SQLITE_BUSY, SQLITE_LOCKED after the busy time-out
    case 1:
    case 20:
    case 25: return Code::kInvalid;  // SQLITE_ERROR (syntax, no such table), MISMATCH, RANGE
    case 8:
    case 10:
    case 11:
    case 13:
    case 14:
    case 26: return Code::kIo;  // read-only, I/O, corrupt, full, open
    default: return Code::kInternal;
  }
}

constexpr std::string_view kStatementMark = " [sql: ";

// The layout must match what WithoutStatement looks for: the driver's text, then kStatementMark,
// then the statement.
Status failure(Code code, std::string_view sql, const std::string& msg) {
  // The values are left out: they may be secrets.
  return Status(code, msg + std::string(kStatementMark) + std::string(sql) + "]");
}

}  // namespace

Status RunOn(Conn& c, const Core& core, std::string_view sql, std::string_view driver_sql,
             std::span<const Value> params, Rows* rows, ExecResult* res) {
  // Called before the statement is prepared, so one that then fails has been traced as well.
  if (core.trace) core.trace(sql, params, CallSite::Current());
  try {
    // Sized once and never grown: a reallocation would move the Binds that the statement refers
    // to.
    std::vector<Bind> binds(params.size());
    soci::statement st(c.session);
    for (size_t i = 0; i < params.size(); ++i) bind(st, binds[i], params[i], core.cfg.utc);
    soci::row row;
    // All exchanges, parameters and result row alike, must be registered before alloc, prepare and
    // define_and_bind use them.
    if (rows) st.exchange(soci::into(row));
    st.alloc();
    st.prepare(std::string(driver_sql));
    st.define_and_bind();
    // Passing true also exchanges data, so for a query the first row is already in row, and got
    // tells whether there was one.
    const bool got = st.execute(true);
    if (!rows) {
      res->affected = static_cast<uint64_t>(st.get_affected_rows());
      long long id = 0;
      // The session may still hold the id of an earlier INSERT, perhaps by another borrower, so it
      // is asked only after an insert; otherwise the id stays 0.
      if (startsWithInsert(sql) && c.session.get_last_insert_id("", id)) res->last_insert_id = id;
      return Status::Ok();
    }
    std::vector<std::string> names;
    names.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) names.push_back(row.get_properties(i).get_name());
    *rows = Rows(std::move(names), core.cfg.utc);
    // The column names are already stored, so an empty result still knows its columns.
    if (!got) return Status::Ok();
    // The first row is here before any fetch, so the loop tests at the end; fetching first would
    // lose it.
    do {
      for (size_t i = 0; i < row.size(); ++i) {
        Value v;
        if (!cell(row, i, v)) {
          return failure(Code::kInternal, sql,
                         "db: column '" + row.get_properties(i).get_name() + "' has a type that is not read (BLOB)");
        }
        rows->AddCell(std::move(v));
      }
    } while (st.fetch());
    return Status::Ok();
  } catch (const soci::mysql_soci_error& e) {
    // Both driver error types derive from soci_error, so they are caught before it; otherwise
    // their numbers would be lost and every failure would be kInternal.
    bool lost = false;
    Code code = mysqlCode(e.err_num_, &lost);
    // Makes Pool::Return close the connection instead of keeping it for reuse.
    if (lost) c.broken = true;
    return failure(code, sql, e.get_error_message());
  } catch (const soci::sqlite3_soci_error& e) {
    return failure(sqliteCode(e.result()), sql, e.get_error_message());
  } catch (const soci::soci_error& e) {
    return failure(Code::kInternal, sql, e.get_error_message());
  } catch (const std::exception& e) {
    return failure(Code::kInternal, sql, e.what());
  }
}

}  // namespace platform::db::detail

namespace platform::db {

std::string_view WithoutStatement(std::string_view message) {
  // "no such table: t [sql: SELECT 1 FROM t]" is cut to "no such table: t".
  const size_t mark = message.find(detail::kStatementMark);
  if (mark == std::string_view::npos) return message;
  std::string_view text = message.substr(0, mark);
  // MariaDB's "... SQL syntax ... near '<statement>'", SQLite's "near
  // \"<word>\": syntax error".
  if (text.find("SQL syntax") != std::string_view::npos || text.find("syntax error") != std::string_view::npos) {
    // Such a driver text quotes part of the statement itself, so cutting at the mark is not enough
    // and the whole text is replaced.
    return "SQL syntax error";
  }
  return text;
}

}  // namespace platform::db
