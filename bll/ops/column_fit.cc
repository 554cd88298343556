// Column widths.
#include "bll/ops/column_fit.h"

#include "mirel/utils/convert.h"

namespace bll::ops {

bool FitsColumn(const platform::db::Schema& table, const char* column, const std::string& text) {
  auto at = table.ColumnIndex(column);
  if (!at) return false;
  const int width = table.columns()[*at].length;
  // A declared width of 0 counts as 255: a text of 255 characters fits, one of 256 does not.
  return mirel::Len(text) <= (width > 0 ? width : 255);
}

}  // namespace bll::ops
