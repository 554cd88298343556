// Sort-key parsing and the text of list and count statements.
#include "infras/repos/list_statement.h"

#include <cctype>

namespace infras::repos {
namespace {

// Builds the SQL text of a list read and keeps the values that bind to it. MapKey and NameColumn
// must be called before OrderBy or Apply, which turn sort keys into finished terms at once.
// SelectSql, FirstSql and CountSql assemble their text afresh on the same fromWhere(), so the one
// values() list fits each of them. Request sort keys go through ParseSortKey first, and only names
// of letters, digits and underscores come out to be quoted.
bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    // Only the tail is lowered, so the suffix has to be passed in lower case.
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

std::string quote(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

std::optional<SortKey> ParseSortKey(std::string_view key) {
  SortKey k;
  // A dash and a suffix both set the direction, so a key with both is refused even when they
  // agree: "-x desc" gives nullopt.
  bool dash = !key.empty() && key.front() == '-';
  if (dash) {
    key.remove_prefix(1);
    k.desc = true;
  }
  if (endsWithNoCase(key, " desc")) {
    if (dash) return std::nullopt;
    key.remove_suffix(5);
    k.desc = true;
  } else if (endsWithNoCase(key, " asc")) {
    if (dash) return std::nullopt;
    key.remove_suffix(4);
  }
  // Splits at the first dot: "-u.name" gives table u, column name, descending, while "a.b.c"
  // leaves "b.c" as the column and fails the check below. An empty half, as in ".x" or "u.", fails
  // too.
  auto dot = key.find('.');
  if (dot != std::string_view::npos) {
    k.table = std::string(key.substr(0, dot));
    key.remove_prefix(dot + 1);
    if (!identifier(k.table)) return std::nullopt;
  }
  if (!identifier(key)) return std::nullopt;
  k.column = std::string(key);
  return k;
}

platform::db::Value DateTimeValue(int64_t unix_seconds) {
  if (unix_seconds == 0) return platform::db::Value();
  return platform::db::Value(platform::db::Time{unix_seconds});
}

platform::db::Value WindowValue(int64_t unix_seconds) { return platform::db::Value(platform::db::Time{unix_seconds}); }

std::string LikePattern(const std::string& filter) { return "%" + filter + "%"; }

ListStatement::ListStatement(const platform::db::Schema& main) : main_(&main) {}

ListStatement& ListStatement::Join(std::string clause) {
  joins_.push_back(std::move(clause));
  return *this;
}

ListStatement& ListStatement::Where(std::string condition, std::vector<platform::db::Value> values) {
  // The parentheses keep an OR inside one condition from reaching past the ANDs between groups.
  // Values are added in the same call, so they follow the order of the marks; a mark in a Join
  // clause would have no value and shift the rest.
  groups_.push_back("(" + std::move(condition) + ")");
  for (auto& v : values) values_.push_back(std::move(v));
  return *this;
}

ListStatement& ListStatement::Like(const std::vector<std::string>& expressions, const std::string& filter) {
  if (filter.empty() || expressions.empty()) return *this;
  std::string cond;
  std::vector<platform::db::Value> values;
  for (const auto& e : expressions) {
    if (!cond.empty()) cond += " OR ";
    cond += e + " LIKE ?";
    values.emplace_back(LikePattern(filter));
  }
  return Where(std::move(cond), std::move(values));
}

ListStatement& ListStatement::NameColumn(std::string expression, std::string word) {
  name_expr_ = std::move(expression);
  name_word_ = std::move(word);
  return *this;
}

ListStatement& ListStatement::KeyOrder() {
  key_order_ = true;
  return *this;
}

ListStatement& ListStatement::MapKey(std::string key, std::string expression) {
  mapped_.emplace_back(std::move(key), std::move(expression));
  return *this;
}

ListStatement& ListStatement::Term(std::string term) {
  terms_.push_back(std::move(term));
  return *this;
}

ListStatement& ListStatement::Columns(std::string extra) {
  extra_columns_ = std::move(extra);
  return *this;
}

ListStatement& ListStatement::Select(std::string list) {
  select_ = std::move(list);
  return *this;
}

ListStatement& ListStatement::Distinct() {
  distinct_ = true;
  return *this;
}

ListStatement& ListStatement::OrderBy(const std::vector<std::string>& keys) {
  for (const auto& raw : keys) {
    auto k = ParseSortKey(raw);
    if (!k) continue;
    bool mapped = false;
    for (const auto& [key, expr] : mapped_) {
      // A qualified key skips the map, so "t.size" goes on to the rules below even when "size" is
      // mapped.
      if (k->table.empty() && k->column == key) {
        terms_.push_back(k->desc ? expr + " DESC" : expr);
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    std::string term;
    // Matches any part of the column and ignores the table: with the default word, "-file_name"
    // sorts by name_expr_ converted to GBK, descending.
    if (!name_expr_.empty() && k->column.find(name_word_) != std::string::npos) {
      term = "CONVERT(" + name_expr_ + " USING gbk)";
    } else {
      term = k->table.empty() ? quote(k->column) : quote(k->table) + "." + quote(k->column);
    }
    if (k->desc) term += " DESC";
    terms_.push_back(std::move(term));
  }
  return *this;
}

ListStatement& ListStatement::Page(int64_t limit, int64_t offset) {
  limit_ = limit;
  offset_ = offset;
  return *this;
}

ListStatement& ListStatement::Apply(const domain::repos::BaseQuery& q) {
  OrderBy(q.orders);
  return Page(q.limit, q.offset);
}

ListStatement& ListStatement::Unscoped() {
  unscoped_ = true;
  return *this;
}

std::string ListStatement::quotedKey() const {
  auto pk = main_->primary_key();
  if (!pk) return "";
  return quote(main_->table()) + "." + quote(main_->columns()[*pk].name);
}

std::string ListStatement::fromWhere() const {
  std::string sql = " FROM " + quote(main_->table());
  for (const auto& j : joins_) sql += " " + j;
  std::vector<std::string> groups = groups_;
  if (auto sd = main_->soft_delete(); sd && !unscoped_) {
    // This group holds no mark, so putting it first leaves the order of the bound values
    // unchanged. It goes into a copy because groups_ must stay fit for the next statement built.
    groups.insert(groups.begin(), "(" + quote(main_->table()) + "." + quote(main_->columns()[*sd].name) + " IS NULL)");
  }
  for (size_t i = 0; i < groups.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + groups[i];
  return sql;
}

std::string ListStatement::selectList() const {
  std::string list = distinct_ ? "DISTINCT " : "";
  if (!select_.empty()) return list + select_;
  list += main_->select_list();
  if (!extra_columns_.empty()) list += ", " + extra_columns_;
  return list;
}

std::string ListStatement::SelectSql() const {
  std::string sql = "SELECT " + selectList() + fromWhere();
  bool paged = limit_ > 0;
  std::vector<std::string> terms = terms_;
  if (!terms.empty() || paged || key_order_) {
    // The key last, so rows that sort equal keep one order from page to page.
    if (auto key = quotedKey(); !key.empty()) terms.push_back(key);
  }
  for (size_t i = 0; i < terms.size(); ++i) sql += (i == 0 ? " ORDER BY " : ", ") + terms[i];
  // A limit of 20 with offset 40 gives " LIMIT 20 OFFSET 40". A limit of 0 or less drops the
  // offset as well, and every matching row is read.
  if (paged) {
    sql += " LIMIT " + std::to_string(limit_);
    if (offset_ >= 0) sql += " OFFSET " + std::to_string(offset_);
  }
  return sql;
}

std::string ListStatement::FirstSql() const {
  std::string sql = "SELECT " + selectList() + fromWhere();
  // Sort terms and the page play no part here; without a primary key, which row comes first is up
  // to the database.
  if (auto key = quotedKey(); !key.empty()) sql += " ORDER BY " + key;
  return sql + " LIMIT 1";
}

std::string ListStatement::CountSql() const { return "SELECT COUNT(*)" + fromWhere(); }

}  // namespace infras::repos
