// Whether a text fits the column it is stored in, judged before any write:
// the database refuses (strict mode) or cuts what does not fit.
#pragma once

#include <string_view>

#include "platform/db/table.h"

namespace transfer::models {

// VARCHAR(n) holds n characters (UTF-8 code points), TEXT 65,535 bytes;
// other column types and names the table lacks: true.
bool FitsColumn(const platform::db::Schema& schema, std::string_view column, std::string_view value);

}  // namespace transfer::models
