// List sort keys.
#include "bll/ops/sort_key.h"

#include "infras/repos/list_statement.h"

namespace bll::ops {

std::variant<std::string, bll::Error> ListSortKey(const std::string& key,
                                                         const std::vector<const platform::db::Schema*>& tables) {
  auto k = infras::repos::ParseSortKey(key);
  if (!k) return bll::ErrInvalidParam;
  if (k->column.find("name") != std::string::npos) return key;
  for (const platform::db::Schema* t : tables) {
    if ((!k->table.empty() && k->table != t->table()) || !t->Has(k->column)) continue;
    return std::string(k->desc ? "-" : "") + t->table() + "." + k->column;
  }
  return bll::ErrInvalidParam;
}

}  // namespace bll::ops
