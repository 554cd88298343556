// The sort key a list request may give: a key whose column holds the
// list's name word (the list sorts it by its name), one of the list's keys
// of a fixed meaning, or a column of one of the list's tables, alone or
// after that table's name and a dot. A plain column comes back qualified
// with its table, so the lists' joins never make it ambiguous; a fixed key
// comes back as "<key>" or "-<key>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "platform/db/table.h"

namespace bll::ops {

// What one list sorts by.
struct ListKeys {
  // The list's tables, in the order a plain column is looked up.
  std::vector<const platform::db::Schema*> tables;
  // Keys of a fixed meaning (counts the list joins), each also taken with
  // a leading "-" or a trailing " asc" or " desc".
  std::vector<std::string> named;
  // A key whose column holds this word sorts by the list's name; "" for a
  // list that has none.
  std::string name_word = "name";
};

// The key for the repository; any other key is 400/107 "invalid param",
// and so is a key on a column that holds a secret ("password",
// "secret_key") in any table.
bll::Outcome<std::string> ListSortKey(const std::string& key, const ListKeys& keys);
// With the tables alone and the name word "name".
bll::Outcome<std::string> ListSortKey(const std::string& key, const std::vector<const platform::db::Schema*>& tables);
// Every key of `orders` in place, or the first refusal (orders then as
// they were).
std::optional<bll::Error> CheckSortKeys(std::vector<std::string>* orders, const ListKeys& keys);

// The lists the handlers read straight from the repositories.
const ListKeys& ZoneListKeys();           // zones (of a company, or all)
const ListKeys& CompanyMemberListKeys();  // a company's users (by their own columns)

}  // namespace bll::ops
