// FitsColumn: the declared width against the text's characters or bytes.
#include "transfer/models/column_fit.h"

#include <cstddef>

namespace transfer::models {
namespace {

constexpr size_t kTextBytes = 65535;

// UTF-8 code points: every byte but continuation bytes starts one.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace

bool FitsColumn(const platform::db::Schema& schema, std::string_view column, std::string_view value) {
  auto at = schema.ColumnIndex(column);
  if (!at) return true;
  const platform::db::ColumnDef& c = schema.columns()[*at];
  switch (c.type) {
    case platform::db::SqlType::kVarchar:
      return value.size() <= static_cast<size_t>(c.length) || characters(value) <= static_cast<size_t>(c.length);
    case platform::db::SqlType::kText: return value.size() <= kTextBytes;
    default: return true;
  }
}

}  // namespace transfer::models
