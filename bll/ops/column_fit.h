// Whether a text fits a table's column as declared: no more characters
// than its VARCHAR width (255 when the declaration gives none).
#pragma once

#include <string>

#include "platform/db/table.h"

namespace bll::ops {

// False as well for a column the table does not declare.
bool FitsColumn(const platform::db::Schema& table, const char* column, const std::string& text);

}  // namespace bll::ops
