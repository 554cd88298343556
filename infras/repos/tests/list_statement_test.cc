// Sort keys and the text of list statements: which keys add which terms,
// which are skipped, and that every condition is one group with its values
// bound.
#include "infras/repos/list_statement.h"

#include <gtest/gtest.h>

#include "domain/models/tables.h"

namespace infras::repos {
namespace {

using domain::models::CompanyTable;

std::string orderClause(const std::string& sql) {
  auto at = sql.find(" ORDER BY ");
  if (at == std::string::npos) return "";
  auto end = sql.find(" LIMIT ", at);
  return sql.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
}

struct KeyCase {
  std::vector<std::string> keys;
  std::string want;  // the ORDER BY terms before the key tie-break
};

// Catches a malformed key reaching the SQL, a direction lost, and the
// default keys "operate_at asc" / "create_at asc" sorting the wrong way.
TEST(ListStatementTest, SortKeysBecomeTermsOrAreSkipped) {
  const std::string pk = "`company`.`id`";
  const KeyCase cases[] = {
      {{"-create_at", "name"}, "`create_at` DESC, CONVERT(`company`.`name` USING gbk), "},
      {{"-short_name"}, "CONVERT(`company`.`name` USING gbk) DESC, "},
      {{"create_at asc"}, "`create_at`, "},
      {{"operate_at ASC"}, "`operate_at`, "},
      {{"create_at Desc"}, "`create_at` DESC, "},
      {{"user.user_name"}, "CONVERT(`company`.`name` USING gbk), "},
      {{"user.create_at"}, "`user`.`create_at`, "},
      {{"a-b", "x y z", "a,b", "f()", "t.a.b", "name;drop", "-x asc", "", "-", " asc", "a'b", ".a", "a."}, ""},
      {{"a-b", "size"}, "`size`, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ListStatement st(CompanyTable().schema());
    st.NameColumn("`company`.`name`").OrderBy(c.keys);
    std::string want = c.want.empty() ? "" : c.want + pk;
    EXPECT_EQ(orderClause(st.SelectSql()), want);
    EXPECT_TRUE(st.values().empty());
  }
}

TEST(ListStatementTest, WithoutNameColumnNameKeysSortByThemselves) {
  ListStatement st(CompanyTable().schema());
  st.OrderBy({"-name"});
  EXPECT_EQ(orderClause(st.SelectSql()), "`name` DESC, `company`.`id`");
}

// Catches a mapped key (a count the list joins) in its "<key> desc" or
// "<key> asc" form read as a column of that name, which no table has, and
// a qualified key taken for the mapped one.
TEST(ListStatementTest, MappedKeysTakeEveryDirectionForm) {
  const KeyCase cases[] = {
      {{"packages_num"}, "`pkg`.`pkg_cnt`, "},
      {{"-packages_num"}, "`pkg`.`pkg_cnt` DESC, "},
      {{"packages_num desc"}, "`pkg`.`pkg_cnt` DESC, "},
      {{"packages_num ASC"}, "`pkg`.`pkg_cnt`, "},
      {{"company.packages_num"}, "`company`.`packages_num`, "},
      {{"-packages_num desc"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ListStatement st(CompanyTable().schema());
    st.MapKey("packages_num", "`pkg`.`pkg_cnt`").OrderBy(c.keys);
    EXPECT_EQ(orderClause(st.SelectSql()), c.want.empty() ? "" : c.want + "`company`.`id`");
  }
}

// Catches an OR filter whose second half escapes the other conditions, and
// a filter spliced into the text instead of bound.
TEST(ListStatementTest, ConditionsAreGroupsWithBoundValues) {
  ListStatement st(CompanyTable().schema());
  st.Like({"`company`.`name`", "`company`.`short_name`"}, "a%b_' OR 1=1")
      .Where("`company`.`id` = ?", {std::string("c1")})
      .Like({"`company`.`name`"}, "");
  std::string sql = st.SelectSql();
  EXPECT_NE(sql.find(" WHERE (`company`.`name` LIKE ? OR `company`.`short_name` LIKE ?) AND (`company`.`id` = ?)"),
            std::string::npos)
      << sql;
  EXPECT_EQ(sql.find("1=1"), std::string::npos);
  ASSERT_EQ(st.values().size(), 3u);
  EXPECT_EQ(st.values()[0], platform::db::Value(std::string("%a%b_' OR 1=1%")));
  EXPECT_EQ(st.values()[2], platform::db::Value(std::string("c1")));
  EXPECT_EQ(st.CountSql(),
            "SELECT COUNT(*) FROM `company` WHERE (`company`.`name` LIKE ? OR "
            "`company`.`short_name` LIKE ?) AND (`company`.`id` = ?)");
}

struct PageCase {
  int64_t limit, offset;
  std::string tail;  // what follows the order
};

// Catches a negative or zero page size limiting the list, and a page
// without the key tie-break.
TEST(ListStatementTest, PagingClauses) {
  const PageCase cases[] = {
      {-1, -1, ""},
      {0, 20, ""},
      {10, 20, " ORDER BY `company`.`id` LIMIT 10 OFFSET 20"},
      {10, -1, " ORDER BY `company`.`id` LIMIT 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    ListStatement st(CompanyTable().schema());
    st.Page(c.limit, c.offset);
    std::string sql = st.SelectSql();
    std::string from = "FROM `company`";
    EXPECT_EQ(sql.substr(sql.find(from) + from.size()), c.tail);
  }
}

// Catches soft-deleted packages shown by a plain list.
TEST(ListStatementTest, SoftDeletedRowsAreLeftOutUnlessAsked) {
  ListStatement plain(domain::models::PackageTable().schema());
  EXPECT_NE(plain.CountSql().find("WHERE (`package`.`deleted_at` IS NULL)"), std::string::npos);
  ListStatement all(domain::models::PackageTable().schema());
  all.Unscoped();
  EXPECT_EQ(all.CountSql(), "SELECT COUNT(*) FROM `package`");
}

}  // namespace
}  // namespace infras::repos
