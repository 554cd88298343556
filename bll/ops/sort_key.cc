// List sort keys.
#include "bll/ops/sort_key.h"

#include "domain/models/tables.h"
#include "infras/repos/list_statement.h"

namespace bll::ops {

namespace m = domain::models;

namespace {

// Columns that hold secrets (password hashes, zone keys): an order by one
// of them tells the caller something of every value, so no list sorts by
// them, whatever table a list joins.
bool secretColumn(const std::string& column) { return column == "password" || column == "secret_key"; }

}  // namespace

bll::Outcome<std::string> ListSortKey(const std::string& key, const ListKeys& keys) {
  auto k = infras::repos::ParseSortKey(key);
  if (!k || secretColumn(k->column)) return bll::ErrInvalidParam;
  if (!keys.name_word.empty() && k->column.find(keys.name_word) != std::string::npos) return key;
  const std::string dash = k->desc ? "-" : "";
  if (k->table.empty()) {
    for (const std::string& named : keys.named) {
      if (k->column == named) return dash + named;
    }
  }
  for (const platform::db::Schema* t : keys.tables) {
    if ((!k->table.empty() && k->table != t->table()) || !t->Has(k->column)) continue;
    return dash + t->table() + "." + k->column;
  }
  return bll::ErrInvalidParam;
}

bll::Outcome<std::string> ListSortKey(const std::string& key, const std::vector<const platform::db::Schema*>& tables) {
  return ListSortKey(key, ListKeys{tables, {}, "name"});
}

std::optional<bll::Error> CheckSortKeys(std::vector<std::string>* orders, const ListKeys& keys) {
  std::vector<std::string> checked;
  checked.reserve(orders->size());
  for (const auto& key : *orders) {
    auto k = ListSortKey(key, keys);
    if (!k.ok()) return k.error();
    checked.push_back(std::move(k).value());
  }
  *orders = std::move(checked);
  return std::nullopt;
}

const ListKeys& ZoneListKeys() {
  static const ListKeys keys{{&m::ZoneTable().schema()}, {}, "name"};
  return keys;
}

const ListKeys& CompanyMemberListKeys() {
  static const ListKeys keys{{&m::UserTable().schema()}, {}, "name"};
  return keys;
}

}  // namespace bll::ops
