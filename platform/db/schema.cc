// Checking a table declaration and building its fixed statements once.
#include <set>

#include "platform/db/internal.h"

namespace platform::db {
namespace {

// Keeping backticks, dots and blanks out of names is what lets the SQL builders quote them without
// escaping. The casts are needed because isdigit and isalnum are undefined for negative char
// values.
bool identifier(const std::string& s) {
  if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

void quote(std::string& out, const std::string& name) {
  out += '`';
  out += name;
  out += '`';
}

}  // namespace

// Without columns the index covers the column it is named after: Index("email", {}) is an index
// `email` on `email`. The name is copied into the list before it is moved away.
IndexDef Index(std::string name, std::vector<std::string> columns) {
  if (columns.empty()) columns.push_back(name);
  return {std::move(name), std::move(columns), false};
}

IndexDef Unique(std::string name, std::vector<std::string> columns) {
  IndexDef d = Index(std::move(name), std::move(columns));
  d.unique = true;
  return d;
}

// prepare() relies on checked names and column positions, so it runs only after check() has
// passed; on a bad declaration the statements stay empty and status_ tells why.
Schema::Schema(std::string table, std::vector<ColumnDef> columns, std::vector<IndexDef> indexes)
    : table_(std::move(table)), columns_(std::move(columns)), indexes_(std::move(indexes)) {
  check();
  if (status_.ok()) prepare();
}

// Compares names exactly, case included, unlike the lookup by name in Rows.
std::optional<size_t> Schema::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == name) return i;
  return std::nullopt;
}

void Schema::check() {
  auto fail = [this](const std::string& msg) {
    status_ = Status(Code::kInvalid, "db: table `" + table_ + "`: " + msg);
  };
  if (!identifier(table_)) return fail("bad table name");
  if (columns_.empty()) return fail("no columns");
  std::set<std::string> seen;
  // Remembers the position of a column that may occur once per table. A return in here leaves only
  // the lambda, so a second such column stops check() through the status_ tests in and after the
  // loop.
  auto once = [&](std::optional<size_t>& slot, size_t i, const char* what) {
    if (slot) return fail(std::string("two ") + what + " columns");
    slot = i;
  };
  for (size_t i = 0; i < columns_.size() && status_.ok(); ++i) {
    const ColumnDef& c = columns_[i];
    if (!identifier(c.name)) return fail("bad column name '" + c.name + "'");
    if (!seen.insert(c.name).second) return fail("column `" + c.name + "` declared twice");
    if (c.type == SqlType::kAuto) return fail("column `" + c.name + "` has no type");
    if (c.type == SqlType::kVarchar && (c.length < 1 || c.length > 16383))
      return fail("column `" + c.name + "`: VARCHAR length must be 1..16383");
    if (c.auto_increment && c.type != SqlType::kInt && c.type != SqlType::kBigInt)
      return fail("column `" + c.name + "`: auto-increment needs an integer type");
    // These columns are written with time values by the record and query statements, so no other
    // type will do.
    if ((c.soft_delete || c.created || c.updated) && c.type != SqlType::kDateTime)
      return fail("column `" + c.name + "`: must be DATETIME");
    if (c.default_value) {
      const Value& d = *c.default_value;
      if (d.kind() == Value::Kind::kTime) return fail("column `" + c.name + "`: a DATETIME default is not supported");
      if (d.kind() == Value::Kind::kString && d.string_value().find_first_of("'\\") != std::string::npos)
        return fail("column `" + c.name + "`: a text default must not contain quotes or backslashes");
    }
    if (c.primary_key) once(pk_, i, "primary key");
    if (c.soft_delete) once(soft_delete_, i, "soft-delete");
    if (c.created) once(created_, i, "created");
    if (c.updated) once(updated_, i, "updated");
  }
  if (!status_.ok()) return;
  std::set<std::string> index_names;
  for (const IndexDef& ix : indexes_) {
    // The limit is on both names together: a table name of 20 characters leaves 39 for the index
    // name.
    if (!identifier(ix.name) || ix.name.size() + table_.size() > 59) return fail("bad index name '" + ix.name + "'");
    if (!index_names.insert(ix.name).second) return fail("index `" + ix.name + "` declared twice");
    if (ix.columns.empty()) return fail("index `" + ix.name + "` has no columns");
    for (const std::string& c : ix.columns)
      if (!Has(c)) return fail("index `" + ix.name + "` names unknown column `" + c + "`");
  }
}

// Builds the statements with ":pN" names directly, so they must not go through ToDriverSql, which
// refuses a ':' outside quotes. Values have to be bound in the order in which the placeholders are
// numbered here.
void Schema::prepare() {
  std::string t;
  quote(t, table_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) select_list_ += ", ";
    select_list_ += t + ".";
    quote(select_list_, columns_[i].name);
  }

  // n counts the columns written, not those visited, so numbering has no gap when the key is
  // skipped: id, name, email without the key gives (`name`, `email`) VALUES (:p1, :p2).
  auto insert = [&](bool with_key) {
    std::string cols, vals;
    size_t n = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!with_key && pk_ == i) continue;
      if (n) cols += ", ", vals += ", ";
      quote(cols, columns_[i].name);
      detail::AppendPlaceholder(vals, ++n);
    }
    return "INSERT INTO " + t + " (" + cols + ") VALUES (" + vals + ")";
  };
  insert_sql_ = insert(true);
  // The form without the key lets the database assign it; for tables without an auto-increment key
  // both texts are the same.
  insert_auto_sql_ = pk_ && columns_[*pk_].auto_increment ? insert(false) : insert_sql_;
  // The statements below find their row by key, so they stay empty for a table without one.
  if (!pk_) return;

  // Ends after the "=" because the key's placeholder number differs from statement to statement.
  std::string where_pk = " WHERE " + t + ".";
  quote(where_pk, columns_[*pk_].name);
  where_pk += " = ";

  get_sql_ = "SELECT " + select_list_ + " FROM " + t + where_pk;
  detail::AppendPlaceholder(get_sql_, 1);

  delete_sql_ = "DELETE FROM " + t + where_pk;
  detail::AppendPlaceholder(delete_sql_, 1);

  update_sql_ = "UPDATE " + t + " SET ";
  size_t n = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The key identifies the row and the creation time must survive an update, so neither is set.
    // With id, name, created, updated the result sets name = :p1 and updated = :p2 where id = :p3.
    if (pk_ == i || created_ == i) continue;
    if (n) update_sql_ += ", ";
    quote(update_sql_, columns_[i].name);
    update_sql_ += " = ";
    detail::AppendPlaceholder(update_sql_, ++n);
  }
  if (n == 0) {
    update_sql_.clear();  // nothing but the key to write
  } else {
    update_sql_ += where_pk;
    detail::AppendPlaceholder(update_sql_, ++n);
  }

  if (soft_delete_) {
    std::string sd;
    quote(sd, columns_[*soft_delete_].name);
    soft_delete_sql_ = "UPDATE " + t + " SET " + sd + " = ";
    // The deletion time is :p1. With an updated column its time is :p2 and the key :p3; without
    // one the key is :p2.
    n = 0;
    detail::AppendPlaceholder(soft_delete_sql_, ++n);
    if (updated_) {
      soft_delete_sql_ += ", ";
      quote(soft_delete_sql_, columns_[*updated_].name);
      soft_delete_sql_ += " = ";
      detail::AppendPlaceholder(soft_delete_sql_, ++n);
    }
    soft_delete_sql_ += where_pk;
    detail::AppendPlaceholder(soft_delete_sql_, ++n);
    // A row already soft-deleted no longer matches, so a second call changes nothing and the first
    // deletion time stays.
    soft_delete_sql_ += " AND " + t + "." + sd + " IS NULL";
  }
}

}  // namespace platform::db
