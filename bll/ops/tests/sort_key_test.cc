// The sort keys a list request may give.
#include "bll/ops/sort_key.h"

#include <gtest/gtest.h>

#include "domain/models/tables.h"

namespace bll::ops {
namespace {

namespace m = domain::models;

// Catches: a key reaching the SQL unchecked (marks, blanks, another
// table), a column of neither table accepted, a plain column left
// unqualified (ambiguous over the lists' joins) or qualified with the
// wrong table, and a name key not passed on as given.
TEST(ListSortKey, AcceptsColumnsOfTheListsTablesOnly) {
  const std::vector<const platform::db::Schema*> tables = {&m::BlacklistTable().schema(), &m::UserTable().schema()};
  struct Row {
    std::string key;
    std::string want;  // "" for a refusal
  };
  const Row rows[] = {
      {"operate_at", "yw_black_list.operate_at"},
      {"-operate_at", "-yw_black_list.operate_at"},
      {"operate_at DESC", "-yw_black_list.operate_at"},
      {"user_id", "yw_black_list.user_id"},
      {"user.user_id", "user.user_id"},
      {"create_at asc", "user.create_at"},
      {"-username", "-username"},
      {"user.user_name", "user.user_name"},
      {"project.id", ""},
      {"yw_black_list.create_at", ""},
      {"nosuch", ""},
      {"create_at;drop", ""},
      {"create at", ""},
      {"-create_at asc", ""},
      {"", ""},
      {"`user`", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    auto got = ListSortKey(r.key, tables);
    if (r.want.empty()) {
      ASSERT_TRUE(std::holds_alternative<bll::Error>(got));
      EXPECT_EQ(std::get<bll::Error>(got), bll::ErrInvalidParam);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), r.want);
    }
  }
}

}  // namespace
}  // namespace bll::ops
