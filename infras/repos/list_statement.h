// The statements of the administration list operations: the main table's
// columns (Schema::select_list), joins written in code, condition groups
// each wrapped in parentheses and ANDed, sort terms taken from request sort
// keys, and paging; plus the count over the same joins and conditions.
// Request text reaches the SQL only as bound values or as a sort key that
// passed the identifier check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/repos/queries.h"
#include "platform/db/table.h"
#include "platform/db/value.h"

namespace infras::repos {

// A request sort key: "[table.]column" of letters, digits and underscores,
// with a leading "-" or a trailing " asc"/" desc" (any case) for the
// direction, or neither.
struct SortKey {
  std::string table;  // empty when not qualified
  std::string column;
  bool desc = false;
};
// nullopt for a key of any other form ("a-b", "x y z", "f()", "-x asc", ...).
std::optional<SortKey> ParseSortKey(std::string_view key);

// The LIKE pattern of a filter text: "%" + filter + "%" ("%" and "_" in
// the filter keep their meaning).
std::string LikePattern(const std::string& filter);

// A DATETIME value to bind: Unix seconds, NULL for 0.
platform::db::Value DateTimeValue(int64_t unix_seconds);
// A bound of a time window: Unix seconds, 0 being 1970-01-01 (not NULL).
platform::db::Value WindowValue(int64_t unix_seconds);

class ListStatement {
 public:
  // REQUIRES: main outlives the statement.
  explicit ListStatement(const platform::db::Schema& main);

  // A join clause written in the code ("LEFT JOIN `user_login` ON ...").
  ListStatement& Join(std::string clause);
  // One condition group written in the code, '?' for each value; it is
  // wrapped in parentheses and ANDed with the other groups.
  ListStatement& Where(std::string condition, std::vector<platform::db::Value> values = {});
  // "(a LIKE ? OR b LIKE ?)" with LikePattern(filter) for each expression;
  // nothing for an empty filter. The expressions are written in the code.
  ListStatement& Like(const std::vector<std::string>& expressions, const std::string& filter);
  // Sort keys whose column contains `word` sort by this expression
  // (written in the code) converted to GBK, so Chinese names sort in GBK
  // order.
  ListStatement& NameColumn(std::string expression, std::string word = "name");
  // The key sorts by this expression written in the code, descending
  // with a leading "-" or a trailing " desc"; checked before the name rule.
  ListStatement& MapKey(std::string key, std::string expression);
  // Sort keys in order; malformed ones add no term.
  ListStatement& OrderBy(const std::vector<std::string>& keys);
  // One ORDER BY term written in the code, after the earlier ones.
  ListStatement& Term(std::string term);
  // Page: LIMIT when limit > 0, then OFFSET when offset >= 0.
  ListStatement& Page(int64_t limit, int64_t offset);
  // The sort keys and the page of a query.
  ListStatement& Apply(const domain::repos::BaseQuery& q);
  // Includes soft-deleted rows of the main table.
  ListStatement& Unscoped();
  // Rows in key order even without sort terms or a page.
  ListStatement& KeyOrder();
  // Columns read after the main table's ("`u`.`members_cnt`, ..."),
  // written in the code.
  ListStatement& Columns(std::string extra);
  // Reads this list (written in the code) instead of the main table's
  // columns.
  ListStatement& Select(std::string list);
  // SELECT DISTINCT.
  ListStatement& Distinct();

  // SELECT of the main table's columns, with ORDER BY (ending with the main
  // table's key whenever there is an order or a page) and the page.
  std::string SelectSql() const;
  // The first row in key order (single-record reads).
  std::string FirstSql() const;
  // SELECT COUNT(*) over the same joins and conditions.
  std::string CountSql() const;
  // The values bound to either statement, in order.
  const std::vector<platform::db::Value>& values() const { return values_; }
  const platform::db::Schema& schema() const { return *main_; }

 private:
  std::string fromWhere() const;
  std::string selectList() const;
  std::string quotedKey() const;  // "`t`.`id`", empty without a key

  const platform::db::Schema* main_;
  std::vector<std::string> joins_;
  std::vector<std::string> groups_;
  std::vector<platform::db::Value> values_;
  std::string name_expr_;
  std::string name_word_ = "name";
  bool key_order_ = false;
  std::vector<std::pair<std::string, std::string>> mapped_;
  std::string extra_columns_;
  std::string select_;
  bool distinct_ = false;
  std::vector<std::string> terms_;
  int64_t limit_ = -1;
  int64_t offset_ = -1;
  bool unscoped_ = false;
};

}  // namespace infras::repos
