// Row operations on table node. Rows are written column by column: each
// operation names the columns it changes, so concurrent writers of other
// columns never lose their changes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/value.h"
#include "zone/models/tables.h"

namespace zone::models {

// By primary key; ErrNotExist when there is none.
[[nodiscard]] platform::Result<Node> GetNode(Executor& db, const std::string& id);
// Every row, in the database's order (possibly none).
[[nodiscard]] platform::Result<std::vector<Node>> GetNodes(Executor& db);
// Inserts every column; create_at and update_at set to now. kConflict when
// the id exists.
[[nodiscard]] platform::Status InsertNode(Executor& db, Node& node);
// Writes only `columns` of node.id (and update_at). ErrNotExist when no row
// has that id.
[[nodiscard]] platform::Status UpdateNode(Executor& db, Node& node, std::initializer_list<std::string_view> columns);
// Writes the given (column, value) pairs of row `id` (and update_at); a
// list decided at run time. REQUIRES: not empty. ErrNotExist when no row.
using ColumnValues = std::vector<std::pair<std::string, platform::db::Value>>;
[[nodiscard]] platform::Status UpdateNodeFields(Executor& db, const std::string& id, const ColumnValues& values);

}  // namespace zone::models
