// The sort key a list request may give: a key whose column holds "name"
// (the list sorts it by the user name), or a column of one of the list's
// tables, alone or after that table's name and a dot. A plain column comes
// back qualified with its table, so the lists' joins never make it
// ambiguous.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "bll/error.h"
#include "platform/db/table.h"

namespace bll::ops {

// `tables` in the order a plain column is looked up. Any other key is
// 400/107 "invalid param".
std::variant<std::string, bll::Error> ListSortKey(const std::string& key,
                                                         const std::vector<const platform::db::Schema*>& tables);

}  // namespace bll::ops
