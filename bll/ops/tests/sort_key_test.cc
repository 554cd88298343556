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
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), bll::ErrInvalidParam);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), r.want);
    }
  }
}

// Catches: a count key taken where the list does not join its count, its
// direction forms refused or passed on in a form the repository does not
// map, a qualified count key taken, a list without a name word sorting a
// "name" key by a name it does not have, and a refused key still changing
// the list's keys.
TEST(ListSortKey, NamedKeysAndTheNameWord) {
  const ListKeys counted{{&m::CompanyTable().schema()}, {"members_num", "packages_num"}, "name"};
  const ListKeys titled{{&m::PackageTable().schema(), &m::WorkspaceTable().schema()}, {}, "title"};
  struct Row {
    const ListKeys* keys;
    std::string key;
    std::string want;  // "" for a refusal
  };
  const Row rows[] = {
      {&counted, "packages_num", "packages_num"},
      {&counted, "-members_num", "-members_num"},
      {&counted, "packages_num desc", "-packages_num"},
      {&counted, "packages_num ASC", "packages_num"},
      {&counted, "company.packages_num", ""},
      {&counted, "workspaces_num", ""},
      {&counted, "-name", "-name"},
      {&counted, "expired_at", "company.expired_at"},
      {&titled, "-title", "-title"},
      {&titled, "name", "project.name"},
      {&titled, "create_at", "package.create_at"},
      {&titled, "no_name", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    auto got = ListSortKey(r.key, *r.keys);
    if (r.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), bll::ErrInvalidParam);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), r.want);
    }
  }
  std::vector<std::string> orders = {"-members_num", "no_such"};
  EXPECT_EQ(CheckSortKeys(&orders, counted), bll::ErrInvalidParam);
  EXPECT_EQ(orders, (std::vector<std::string>{"-members_num", "no_such"}));
  orders = {"members_num desc", "create_at"};
  EXPECT_FALSE(CheckSortKeys(&orders, counted).has_value());
  EXPECT_EQ(orders, (std::vector<std::string>{"-members_num", "company.create_at"}));
}

// Catches: a list sorted by a column that holds a secret (the user's
// password hash, a zone's key), which leaks something of every value
// through the order, in any of the key's forms or tables.
TEST(ListSortKey, SecretColumnsAreRefused) {
  const ListKeys users{{&m::UserTable().schema()}, {}, "name"};
  const ListKeys blacklist{{&m::BlacklistTable().schema(), &m::UserTable().schema()}, {}, "name"};
  const ListKeys* lists[] = {&users, &blacklist, &CompanyMemberListKeys(), &ZoneListKeys()};
  const char* const keys[] = {"password",        "-password",           "password desc", "user.password",
                              "-user.password",  "user.password ASC",   "secret_key",    "-secret_key",
                              "zone.secret_key", "zone.secret_key desc"};
  for (const ListKeys* list : lists) {
    for (const char* key : keys) {
      SCOPED_TRACE(std::string(list->tables.front()->table()) + " " + key);
      auto got = ListSortKey(key, *list);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), bll::ErrInvalidParam);
    }
  }
  // The lists' other columns still sort.
  EXPECT_EQ(ListSortKey("-email", users).value(), "-user.email");
  EXPECT_EQ(ListSortKey("host", ZoneListKeys()).value(), "zone.host");
}

}  // namespace
}  // namespace bll::ops
