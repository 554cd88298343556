// The untyped half of the record layer: reads and writes of one record by
// primary key, DATETIME conversion, and the row cache's encoding.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/db/internal.h"

namespace platform::db::detail {
namespace {

const char* kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull: return "NULL";
    case Value::Kind::kInt: return "an integer";
    case Value::Kind::kUint: return "an unsigned integer";
    case Value::Kind::kDouble: return "a double";
    case Value::Kind::kString: return "a text";
    case Value::Kind::kBool: return "a bool";
    case Value::Kind::kTime: return "a time";
  }
  return "?";
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

Status noKey(const Schema& s) { return Status(Code::kInvalid, "db: table `" + s.table() + "` has no primary key"); }

std::string cacheKey(const Schema& s, const Value& id) { return s.table() + "-" + id.AsString().value_or(""); }

// ---- row cache encoding: "zdb1", a hash of the column names, the count,
// then per value a kind byte and its bytes (little-endian integers).

uint64_t columnsHash(const Schema& s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const auto& c : s.columns()) {
    for (char ch : c.name) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    h = (h ^ static_cast<unsigned>(c.type)) * 1099511628211ull;
  }
  return h;
}

void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get64(std::string_view& in, uint64_t* v) {
  if (in.size() < 8) return false;
  *v = 0;
  for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(8);
  return true;
}

std::string encodeRow(const Schema& s, const Values& vals) {
  std::string out = "zdb1";
  put64(out, columnsHash(s));
  put64(out, vals.size());
  for (const Value& v : vals) {
    out += static_cast<char>(v.kind());
    switch (v.kind()) {
      case Value::Kind::kNull: break;
      case Value::Kind::kInt: put64(out, static_cast<uint64_t>(v.int_value())); break;
      case Value::Kind::kUint: put64(out, v.uint_value()); break;
      case Value::Kind::kDouble: {
        uint64_t bits;
        double d = v.double_value();
        std::memcpy(&bits, &d, sizeof bits);
        put64(out, bits);
        break;
      }
      case Value::Kind::kString:
        put64(out, v.string_value().size());
        out += v.string_value();
        break;
      case Value::Kind::kBool: out += v.bool_value() ? '\1' : '\0'; break;
      case Value::Kind::kTime: put64(out, static_cast<uint64_t>(v.time_value().unix)); break;
    }
  }
  return out;
}

// nullopt for anything that is not what encodeRow wrote for this schema.
std::optional<Values> decodeRow(const Schema& s, std::string_view in) {
  uint64_t hash, n, x;
  if (in.substr(0, 4) != "zdb1") return std::nullopt;
  in.remove_prefix(4);
  if (!get64(in, &hash) || hash != columnsHash(s) || !get64(in, &n) || n != s.columns().size()) return std::nullopt;
  Values vals;
  vals.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    if (in.empty()) return std::nullopt;
    auto kind = static_cast<Value::Kind>(in[0]);
    in.remove_prefix(1);
    switch (kind) {
      case Value::Kind::kNull: vals.emplace_back(); break;
      case Value::Kind::kInt:
        if (!get64(in, &x)) return std::nullopt;
        vals.emplace_back(static_cast<int64_t>(x));
        break;
      case Value::Kind::kUint:
        if (!get64(in, &x)) return std::nullopt;
        vals.emplace_back(x);
        break;
      case Value::Kind::kDouble: {
        if (!get64(in, &x)) return std::nullopt;
        double d;
        std::memcpy(&d, &x, sizeof d);
        vals.emplace_back(d);
        break;
      }
      case Value::Kind::kString:
        if (!get64(in, &x) || in.size() < x) return std::nullopt;
        vals.emplace_back(std::string(in.substr(0, x)));
        in.remove_prefix(x);
        break;
      case Value::Kind::kBool:
        if (in.empty()) return std::nullopt;
        vals.emplace_back(in[0] != 0);
        in.remove_prefix(1);
        break;
      default: return std::nullopt;
    }
  }
  if (!in.empty()) return std::nullopt;
  return vals;
}

}  // namespace

Status BadCell(const Schema& s, size_t col, const Value& v) {
  // The value itself stays out of the message: it may be a secret.
  return Status(Code::kInternal, "db: column `" + s.table() + "`.`" + s.columns()[col].name + "` holds " +
                                     kindName(v.kind()) + " its field cannot take");
}

// A field's value as it is bound: DATETIME fields are Unix seconds, 0 NULL.
Status ToBind(const Schema& s, size_t col, const Value& v, Value* out) {
  if (s.columns()[col].type != SqlType::kDateTime || v.is_null() || v.kind() == Value::Kind::kTime) {
    *out = v;
    return Status::Ok();
  }
  auto secs = v.kind() == Value::Kind::kString ? std::nullopt : v.AsInt64();
  if (!secs) {
    return Status(Code::kInvalid, "db: DATETIME column `" + s.table() + "`.`" + s.columns()[col].name +
                                      "` takes Unix seconds, not " + kindName(v.kind()));
  }
  *out = *secs == 0 ? Value() : Value(Time{*secs});
  return Status::Ok();
}

Status DecodeRow(const Schema& s, const Row& row, size_t first, bool utc, Values& vals) {
  const auto& cols = s.columns();
  if (first + cols.size() > row.size()) {
    return Status(Code::kInternal, "db: a row of " + std::to_string(row.size()) + " cells cannot hold table `" +
                                       s.table() + "` from cell " + std::to_string(first));
  }
  vals.clear();
  vals.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    const Value& v = row[first + i];
    if (cols[i].type != SqlType::kDateTime || v.is_null()) {
      vals.push_back(v);
      continue;
    }
    auto secs = v.kind() == Value::Kind::kString ? ParseDateTime(v.string_value(), utc) : v.AsInt64();
    if (!secs) return BadCell(s, i, v);
    vals.emplace_back(*secs);
  }
  return Status::Ok();
}

Status Insert(Executor& ex, const Schema& s, Values& vals) {
  if (!s.status().ok()) return s.status();
  const int64_t t = now();
  if (auto c = Access::Created(s); c && vals[*c].AsInt64().value_or(0) == 0) vals[*c] = Value(t);
  if (auto u = Access::Updated(s)) vals[*u] = Value(t);
  const auto pk = s.primary_key();
  const bool auto_key = pk && s.columns()[*pk].auto_increment && vals[*pk].AsInt64().value_or(0) == 0;
  Values binds;
  binds.reserve(vals.size());
  for (size_t i = 0; i < vals.size(); ++i) {
    if (auto_key && i == *pk) continue;
    if (auto st = ToBind(s, i, vals[i], &binds.emplace_back()); !st.ok()) return st;
  }
  const std::string& sql = Access::InsertSql(s, !auto_key);
  ExecResult r;
  if (auto st = Access::Run(ex, sql, sql, binds, nullptr, &r); !st.ok()) return st;
  if (auto_key) vals[*pk] = Value(r.last_insert_id);
  return Status::Ok();
}

namespace {

// Binds cols (then the key) and runs an UPDATE by key.
Result<uint64_t> updateByKey(Executor& ex, const Schema& s, const std::string& sql, const Values& vals,
                             const std::vector<size_t>& cols) {
  Values binds;
  binds.reserve(cols.size() + 1);
  for (size_t i : cols)
    if (auto st = ToBind(s, i, vals[i], &binds.emplace_back()); !st.ok()) return st;
  binds.push_back(vals[*s.primary_key()]);
  ExecResult r;
  if (auto st = Access::Run(ex, sql, sql, binds, nullptr, &r); !st.ok()) return st;
  Access::Wrote(ex, s.table(), cacheKey(s, vals[*s.primary_key()]));
  return r.affected;
}

}  // namespace

Result<uint64_t> Update(Executor& ex, const Schema& s, Values& vals) {
  if (!s.status().ok()) return s.status();
  if (!s.primary_key()) return noKey(s);
  if (Access::UpdateSql(s).empty())
    return Status(Code::kInvalid, "db: table `" + s.table() + "` has no column to update");
  if (auto u = Access::Updated(s)) vals[*u] = Value(now());
  std::vector<size_t> cols;
  cols.reserve(vals.size());
  for (size_t i = 0; i < vals.size(); ++i)
    if (i != *s.primary_key() && i != Access::Created(s)) cols.push_back(i);
  return updateByKey(ex, s, Access::UpdateSql(s), vals, cols);
}

Result<uint64_t> UpdateColumns(Executor& ex, const Schema& s, Values& vals,
                               std::initializer_list<std::string_view> columns) {
  if (!s.status().ok()) return s.status();
  if (!s.primary_key()) return noKey(s);
  std::vector<size_t> cols;
  for (std::string_view name : columns) {
    auto i = s.ColumnIndex(name);
    if (!i) return Status(Code::kInvalid, "db: table `" + s.table() + "` has no column `" + std::string(name) + "`");
    if (i == s.primary_key()) return Status(Code::kInvalid, "db: the primary key cannot be updated");
    if (std::find(cols.begin(), cols.end(), *i) == cols.end()) cols.push_back(*i);
  }
  if (cols.empty()) return Status(Code::kInvalid, "db: no column to update");
  if (auto u = Access::Updated(s)) {
    vals[*u] = Value(now());
    if (std::find(cols.begin(), cols.end(), *u) == cols.end()) cols.push_back(*u);
  }
  std::string sql = "UPDATE `" + s.table() + "` SET ";
  for (size_t n = 0; n < cols.size(); ++n) {
    if (n) sql += ", ";
    sql += "`" + s.columns()[cols[n]].name + "` = ";
    AppendPlaceholder(sql, n + 1);
  }
  sql += " WHERE `" + s.columns()[*s.primary_key()].name + "` = ";
  AppendPlaceholder(sql, cols.size() + 1);
  return updateByKey(ex, s, sql, vals, cols);
}

Result<Values> Get(Executor& ex, const Schema& s, const Value& id, bool scoped) {
  if (!s.status().ok()) return s.status();
  if (!s.primary_key()) return noKey(s);
  Core& core = Access::CoreOf(ex);
  const bool use_cache = Access::CacheReads(ex) && core.cached(s.table());
  const std::string key = use_cache ? cacheKey(s, id) : std::string();
  std::optional<Values> vals;
  if (use_cache) {
    if (auto bytes = core.cache->Get(key)) vals = decodeRow(s, *bytes);
  }
  if (!vals) {
    Rows rows;
    const Value binds[] = {id};
    if (auto st = Access::Run(ex, Access::GetSql(s), Access::GetSql(s), binds, &rows, nullptr); !st.ok()) return st;
    if (rows.empty()) {
      return Status(Code::kNotFound, "db: no `" + s.table() + "` row with key " + id.DebugString());
    }
    vals.emplace();
    if (auto st = DecodeRow(s, rows[0], 0, rows.utc(), *vals); !st.ok()) return st;
    if (use_cache) core.cache->Put(key, encodeRow(s, *vals));
  }
  if (scoped && s.soft_delete() && !(*vals)[*s.soft_delete()].is_null()) {
    return Status(Code::kNotFound, "db: the `" + s.table() + "` row with key " + id.DebugString() + " is deleted");
  }
  return std::move(*vals);
}

Result<uint64_t> Delete(Executor& ex, const Schema& s, const Value& id) {
  if (!s.status().ok()) return s.status();
  if (!s.primary_key()) return noKey(s);
  const Value binds[] = {id};
  ExecResult r;
  if (auto st = Access::Run(ex, Access::DeleteSql(s), Access::DeleteSql(s), binds, nullptr, &r); !st.ok()) return st;
  Access::Wrote(ex, s.table(), cacheKey(s, id));
  return r.affected;
}

Result<uint64_t> SoftDelete(Executor& ex, const Schema& s, const Value& id) {
  if (!s.status().ok()) return s.status();
  if (!s.primary_key()) return noKey(s);
  if (!s.soft_delete()) return Status(Code::kInvalid, "db: table `" + s.table() + "` has no soft-delete column");
  const Time t{now()};
  Values binds;
  binds.reserve(3);
  binds.emplace_back(t);
  if (Access::Updated(s)) binds.emplace_back(t);
  binds.emplace_back(id);
  ExecResult r;
  const std::string& sql = Access::SoftDeleteSql(s);
  if (auto st = Access::Run(ex, sql, sql, binds, nullptr, &r); !st.ok()) return st;
  Access::Wrote(ex, s.table(), cacheKey(s, id));
  return r.affected;
}

}  // namespace platform::db::detail
