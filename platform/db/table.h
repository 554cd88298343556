// Record mapping: a record type declares its table once (columns with SQL
// types, primary key, indexes, soft-delete column) and gets typed Insert,
// Update, Get, Delete and checked queries.
//
//   struct Node { std::string id; std::string addr; bool enable = false;
//                 int priority = 0; int64_t deleted_at = 0, create_at = 0, update_at = 0; };
//   const db::Table<Node> kNodes{"node", {
//       db::Col("id", &Node::id).Varchar(24).PrimaryKey(),
//       db::Col("addr", &Node::addr),                      // VARCHAR(255)
//       db::Col("enable", &Node::enable),                  // BOOL
//       db::Col("priority", &Node::priority).Default(0),   // INT
//       db::Col("deleted_at", &Node::deleted_at).SoftDelete(),
//       db::Col("create_at", &Node::create_at).Created(),
//       db::Col("update_at", &Node::update_at).Updated()},
//     {db::Index("addr")}};
//   auto node = kNodes.Get(*db, "64f0c0ffee...");              // kNotFound if none
//   auto on = kNodes.Find().Eq("enable", true).OrderBy("-priority").Limit(10).All(*db);
//
// Field types: std::string, bool, integers, double, and std::optional of
// these (NULL <-> nullopt; otherwise NULL reads as the zero value). A
// DATETIME column maps an int64_t of Unix seconds, and 0 is stored as NULL.
// Column and table names are checked when the table is declared; every name
// a query takes at run time (Eq, In, Set, OrderBy, UpdateColumns) must be a
// declared column, or the call fails with kInvalid. Declarations are
// immutable and may be used from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace platform::db {

// SQL types, as MySQL spells them; SQLite gets the same declared types.
// kAuto picks from the field: std::string VARCHAR(255), bool BOOL, integers
// of up to 32 bits INT (unsigned 32 bits BIGINT), 64 bits BIGINT, double
// DOUBLE.
enum class SqlType : uint8_t { kAuto, kVarchar, kText, kInt, kBigInt, kBool, kDouble, kDateTime };

struct ColumnDef {
  std::string name;
  SqlType type = SqlType::kAuto;
  int length = 0;  // characters of a kVarchar
  bool primary_key = false;
  bool auto_increment = false;  // integer primary key filled by the database
  bool not_null = false;
  bool created = false;      // set to now by Insert when zero
  bool updated = false;      // set to now by every Insert and Update
  bool soft_delete = false;  // DATETIME; non-NULL hides the row
  std::optional<Value> default_value;
};

struct IndexDef {
  std::string name;  // the index is created as idx_<table>_<name> / uqe_<table>_<name>
  std::vector<std::string> columns;
  bool unique = false;
};
// An index named `name`; on the column of that name when columns is empty.
IndexDef Index(std::string name, std::vector<std::string> columns = {});
IndexDef Unique(std::string name, std::vector<std::string> columns = {});

// The table's declaration without the record type, and the statements
// built from it once.
class Schema {
 public:
  Schema(std::string table, std::vector<ColumnDef> columns, std::vector<IndexDef> indexes);

  const std::string& table() const { return table_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  const std::vector<IndexDef>& indexes() const { return indexes_; }
  // Position of a declared column (exact name), nullopt if none.
  std::optional<size_t> ColumnIndex(std::string_view name) const;
  bool Has(std::string_view name) const { return ColumnIndex(name).has_value(); }
  // A faulty declaration (bad name, unknown index column, two primary keys,
  // ...): every operation on the table then fails with it (kInvalid).
  const Status& status() const { return status_; }
  // "`t`.`a`, `t`.`b`, ..." in column order, for hand-written joins whose
  // rows are read back with Table<R>::FromRow.
  const std::string& select_list() const { return select_list_; }

  std::optional<size_t> primary_key() const { return pk_; }
  std::optional<size_t> soft_delete() const { return soft_delete_; }

 private:
  friend struct detail::Access;
  void check();
  void prepare();

  std::string table_;
  std::vector<ColumnDef> columns_;
  std::vector<IndexDef> indexes_;
  Status status_;
  std::optional<size_t> pk_, soft_delete_, created_, updated_;
  // Built once, placeholders in driver form.
  std::string select_list_;
  std::string get_sql_;          // by primary key, soft-deleted rows included
  std::string insert_sql_;       // every column
  std::string insert_auto_sql_;  // every column but an auto-increment key
  std::string update_sql_;       // every column but the key and `created`
  std::string delete_sql_;
  std::string soft_delete_sql_;
};

namespace detail {

// Column values of one record in declaration order; DATETIME columns hold
// Unix seconds (int64) or NULL.
using Values = std::vector<Value>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
bool FromValue(const Value& v, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return FromValue(v, out.emplace());
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto s = v.AsString();
    out = s ? std::move(*s) : std::string();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return (out = false), true;
    auto b = v.AsBool();
    return b && ((out = *b), true);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (v.is_null()) return (out = 0), true;
    auto i = v.AsInt64();
    if (!i || !std::in_range<T>(*i)) return false;
    return (out = static_cast<T>(*i)), true;
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_null()) return (out = 0), true;
    auto u = v.AsUint64();
    if (!u || !std::in_range<T>(*u)) return false;
    return (out = static_cast<T>(*u)), true;
  } else {
    static_assert(std::is_floating_point_v<T>, "unsupported field type");
    if (v.is_null()) return (out = 0), true;
    auto d = v.AsDouble();
    return d && ((out = static_cast<T>(*d)), true);
  }
}

template <class T>
constexpr SqlType AutoType() {
  if constexpr (IsOptional<T>::value) {
    return AutoType<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return SqlType::kVarchar;
  } else if constexpr (std::is_same_v<T, bool>) {
    return SqlType::kBool;
  } else if constexpr (std::is_integral_v<T>) {
    return sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>) ? SqlType::kInt : SqlType::kBigInt;
  } else {
    static_assert(std::is_floating_point_v<T>, "unsupported field type");
    return SqlType::kDouble;
  }
}

template <class R>
struct Field {
  virtual ~Field() = default;
  virtual Value Get(const R& r) const = 0;
  virtual bool Set(R& r, const Value& v) const = 0;
};

template <class R, class T>
struct MemberField final : Field<R> {
  explicit MemberField(T R::*m) : member(m) {}
  Value Get(const R& r) const override { return Value(r.*member); }
  bool Set(R& r, const Value& v) const override { return FromValue(v, r.*member); }
  T R::*member;
};

// The untyped work behind Table<R> and Query<R> (table.cc).
Status BadCell(const Schema& s, size_t col, const Value& v);
Status Insert(Executor& ex, const Schema& s, Values& vals);
Result<uint64_t> Update(Executor& ex, const Schema& s, Values& vals);
Result<uint64_t> UpdateColumns(Executor& ex, const Schema& s, Values& vals,
                               std::initializer_list<std::string_view> columns);
Result<Values> Get(Executor& ex, const Schema& s, const Value& id, bool scoped);
Result<uint64_t> Delete(Executor& ex, const Schema& s, const Value& id);
Result<uint64_t> SoftDelete(Executor& ex, const Schema& s, const Value& id);
// Reads the schema's columns from row cells first.. into vals.
Status DecodeRow(const Schema& s, const Row& row, size_t first, bool utc, Values& vals);

// A query under construction: conditions, joins, order, page, updates.
class QuerySpec {
 public:
  explicit QuerySpec(const Schema* s) : schema_(s) {}
  void Where(std::string_view cond, std::span<const Value> params);
  void Eq(std::string_view column, Value v);
  void In(std::string_view column, std::span<const Value> values);
  void Join(std::string_view clause);
  void OrderBy(const Schema& of, std::string_view spec);
  void Limit(int64_t n, int64_t offset);
  void Unscoped() { unscoped_ = true; }
  void Distinct() { distinct_ = true; }
  void Set(std::string_view column, Value v);

  // Runs the SELECT; rows hold the schema's columns in order.
  Result<Rows> Select(Executor& ex, bool one) const;
  Result<int64_t> Count(Executor& ex) const;
  Result<uint64_t> Update(Executor& ex) const;
  Result<uint64_t> Delete(Executor& ex) const;
  Result<uint64_t> SoftDelete(Executor& ex) const;
  const Schema& schema() const { return *schema_; }

 private:
  void fail(std::string msg);
  std::string whereClause() const;

  const Schema* schema_;
  Status error_;
  std::string where_;  // conditions joined by AND, '?' placeholders
  std::vector<Value> params_;
  std::string joins_;
  std::string order_;
  int64_t limit_ = -1, offset_ = 0;
  bool unscoped_ = false, distinct_ = false;
  std::vector<std::pair<size_t, Value>> sets_;
};

}  // namespace detail

// One column of a record type R. Built with Col(); the setters return the
// column so declarations chain.
template <class R>
class Column {
 public:
  template <class T>
  Column(std::string name, T R::*member) : field_(std::make_shared<detail::MemberField<R, T>>(member)) {
    def_.name = std::move(name);
    def_.type = detail::AutoType<T>();
    if (def_.type == SqlType::kVarchar) def_.length = 255;
  }
  Column& Varchar(int length) { return type(SqlType::kVarchar, length); }
  Column& Text() { return type(SqlType::kText); }
  Column& Int() { return type(SqlType::kInt); }
  Column& BigInt() { return type(SqlType::kBigInt); }
  Column& Bool() { return type(SqlType::kBool); }
  Column& Double() { return type(SqlType::kDouble); }
  // An int64_t of Unix seconds stored as DATETIME; 0 is NULL.
  Column& DateTime() { return type(SqlType::kDateTime); }
  Column& PrimaryKey() { return (def_.primary_key = def_.not_null = true), *this; }
  // An integer primary key the database assigns; Insert of a record whose
  // key is 0 stores the assigned key in the record.
  Column& AutoIncrement() { return (def_.auto_increment = true), PrimaryKey(); }
  Column& NotNull() { return (def_.not_null = true), *this; }
  // The column's DEFAULT: a number, a bool or a text without quotes or
  // backslashes.
  Column& Default(Value v) { return (def_.default_value = std::move(v)), *this; }
  Column& Created() { return (def_.created = true), DateTime(); }
  Column& Updated() { return (def_.updated = true), DateTime(); }
  Column& SoftDelete() { return (def_.soft_delete = true), DateTime(); }

  const ColumnDef& def() const { return def_; }
  const std::shared_ptr<const detail::Field<R>>& field() const { return field_; }

 private:
  Column& type(SqlType t, int length = 0) {
    def_.type = t;
    def_.length = length;
    return *this;
  }
  ColumnDef def_;
  std::shared_ptr<const detail::Field<R>> field_;
};

template <class R, class T>
Column<R> Col(std::string name, T R::*member) {
  return Column<R>(std::move(name), member);
}

template <class R>
class Table;

// A query over one table, built by Table<R>::Find() or Where(). Conditions
// are ANDed; values are bound. Soft-deleted rows are left out unless
// Unscoped(). A bad column name fails the run with kInvalid.
template <class R>
class Query {
 public:
  // cond is SQL written in the code ("state = ? OR state = ?"), never text
  // from outside; qualify columns with the table name when joining.
  template <class... P>
  Query& Where(std::string_view cond, const P&... params) {
    const std::array<Value, sizeof...(P)> v{Value(params)...};
    spec_.Where(cond, v);
    return *this;
  }
  // column = v (column IS NULL for a NULL v); an integer for a DATETIME
  // column is taken as Unix seconds.
  Query& Eq(std::string_view column, Value v) { return spec_.Eq(column, std::move(v)), *this; }
  // column IN (values); an empty list matches no row.
  Query& In(std::string_view column, std::span<const Value> values) { return spec_.In(column, values), *this; }
  Query& In(std::string_view column, std::initializer_list<Value> values) {
    return spec_.In(column, std::span<const Value>(values.begin(), values.size())), *this;
  }
  // "INNER JOIN `package` ON `package`.`id` = `package_job`.`package_id`",
  // written in the code. Rows returned are still this table's.
  Query& Join(std::string_view clause) { return spec_.Join(clause), *this; }
  // "name" ascending, "-name" descending; name must be a column of this
  // table (or of `of`, a joined table). Appends to earlier orders.
  Query& OrderBy(std::string_view spec) { return spec_.OrderBy(spec_.schema(), spec), *this; }
  Query& OrderBy(const Schema& of, std::string_view spec) { return spec_.OrderBy(of, spec), *this; }
  // At most n rows (n < 0: no limit) after skipping offset rows.
  Query& Limit(int64_t n, int64_t offset = 0) { return spec_.Limit(n, offset), *this; }
  Query& Unscoped() { return spec_.Unscoped(), *this; }
  Query& Distinct() { return spec_.Distinct(), *this; }
  // Column to write in Update().
  Query& Set(std::string_view column, Value v) { return spec_.Set(column, std::move(v)), *this; }

  Result<std::vector<R>> All(Executor& ex) const {
    auto rows = spec_.Select(ex, false);
    if (!rows.ok()) return rows.status();
    std::vector<R> out;
    out.reserve(rows->size());
    detail::Values vals;
    for (auto row : *rows) {
      out.emplace_back();
      if (auto s = table_->fromRow(row, 0, rows->utc(), vals, out.back()); !s.ok()) return s;
    }
    return out;
  }
  // The first matching row; kNotFound when none.
  Result<R> One(Executor& ex) const {
    auto rows = spec_.Select(ex, true);
    if (!rows.ok()) return rows.status();
    if (rows->empty()) return Status(Code::kNotFound, "no " + spec_.schema().table() + " row matches");
    R out{};
    detail::Values vals;
    if (auto s = table_->fromRow((*rows)[0], 0, rows->utc(), vals, out); !s.ok()) return s;
    return out;
  }
  // Matching rows, ignoring Limit.
  Result<int64_t> Count(Executor& ex) const { return spec_.Count(ex); }
  // Writes the Set() columns (and the `updated` column) on every matching
  // row; returns the rows matched. Not with Join.
  Result<uint64_t> Update(Executor& ex) const { return spec_.Update(ex); }
  Result<uint64_t> Delete(Executor& ex) const { return spec_.Delete(ex); }
  // Sets the soft-delete column to now on matching rows not yet deleted.
  Result<uint64_t> SoftDelete(Executor& ex) const { return spec_.SoftDelete(ex); }

 private:
  friend class Table<R>;
  explicit Query(const Table<R>* t) : table_(t), spec_(&t->schema()) {}
  const Table<R>* table_;
  detail::QuerySpec spec_;
};

template <class R>
class Table {
 public:
  Table(std::string name, std::initializer_list<Column<R>> columns, std::initializer_list<IndexDef> indexes = {})
      : schema_(std::move(name), defs(columns), std::vector<IndexDef>(indexes)) {
    fields_.reserve(columns.size());
    for (const auto& c : columns) fields_.push_back(c.field());
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const Schema& schema() const { return schema_; }
  const std::string& name() const { return schema_.table(); }

  // The row with that primary key; kNotFound when none or soft-deleted.
  Result<R> Get(Executor& ex, const Value& id) const { return get(ex, id, true); }
  Result<R> GetUnscoped(Executor& ex, const Value& id) const { return get(ex, id, false); }

  // Inserts every column. Sets `created` (when zero) and `updated` to now,
  // and an auto-increment key (when zero) to the assigned id, in rec.
  // kConflict on a duplicate key.
  Status Insert(Executor& ex, R& rec) const {
    auto vals = values(rec);
    if (auto s = detail::Insert(ex, schema_, vals); !s.ok()) return s;
    return assign(vals, rec);
  }
  // Writes every column but the key and `created`, by key; sets `updated`
  // to now in rec. Returns the rows matched (0 or 1).
  Result<uint64_t> Update(Executor& ex, R& rec) const {
    auto vals = values(rec);
    auto n = detail::Update(ex, schema_, vals);
    if (n.ok()) (void)assign(vals, rec);
    return n;
  }
  // Writes only the named columns (and `updated`), by key.
  Result<uint64_t> UpdateColumns(Executor& ex, R& rec, std::initializer_list<std::string_view> columns) const {
    auto vals = values(rec);
    auto n = detail::UpdateColumns(ex, schema_, vals, columns);
    if (n.ok()) (void)assign(vals, rec);
    return n;
  }
  // Returns the rows deleted (0 or 1).
  Result<uint64_t> Delete(Executor& ex, const Value& id) const { return detail::Delete(ex, schema_, id); }
  // Sets the soft-delete column to now (and `updated`) unless already set;
  // returns the rows changed. kInvalid without a soft-delete column.
  Result<uint64_t> SoftDelete(Executor& ex, const Value& id) const { return detail::SoftDelete(ex, schema_, id); }

  Query<R> Find() const { return Query<R>(this); }
  template <class... P>
  Query<R> Where(std::string_view cond, const P&... params) const {
    Query<R> q(this);
    q.Where(cond, params...);
    return q;
  }

  // Reads a record from a hand-written query's row whose cells first,
  // first+1, ... are this table's columns in order (see select_list()).
  Status FromRow(const Row& row, size_t first, bool utc, R* out) const {
    detail::Values vals;
    return fromRow(row, first, utc, vals, *out);
  }

 private:
  friend class Query<R>;
  static std::vector<ColumnDef> defs(std::initializer_list<Column<R>> columns) {
    std::vector<ColumnDef> d;
    d.reserve(columns.size());
    for (const auto& c : columns) d.push_back(c.def());
    return d;
  }
  detail::Values values(const R& rec) const {
    detail::Values v;
    v.reserve(fields_.size());
    for (const auto& f : fields_) v.push_back(f->Get(rec));
    return v;
  }
  Status assign(const detail::Values& vals, R& rec) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!fields_[i]->Set(rec, vals[i])) return detail::BadCell(schema_, i, vals[i]);
    }
    return Status::Ok();
  }
  Status fromRow(const Row& row, size_t first, bool utc, detail::Values& vals, R& out) const {
    if (auto s = detail::DecodeRow(schema_, row, first, utc, vals); !s.ok()) return s;
    return assign(vals, out);
  }
  Result<R> get(Executor& ex, const Value& id, bool scoped) const {
    auto vals = detail::Get(ex, schema_, id, scoped);
    if (!vals.ok()) return vals.status();
    R out{};
    if (auto s = assign(*vals, out); !s.ok()) return s;
    return out;
  }

  Schema schema_;
  std::vector<std::shared_ptr<const detail::Field<R>>> fields_;
};

}  // namespace platform::db
