// Reads an XLSX file back the way a spreadsheet program would, for tests of
// the code that writes one: the sheet names, the active sheet, and for the
// first sheet its text cells with their fill and font colours and its
// column widths. Shared strings and inline strings are both understood.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace testing_util {

struct XlsxCell {
  std::string text;
  // "RRGGBB" of a solid fill and of the font colour; "" when the cell's
  // style has none.
  std::string fill;
  std::string font;
};

struct XlsxBook {
  std::vector<std::string> sheets;  // names, in workbook order
  int active_sheet = 0;             // index into sheets
  // The first sheet's cells by reference ("A1", "P2"); cells without a
  // value are absent.
  std::map<std::string, XlsxCell> cells;
  // The first sheet's widths by column letter ("A"), as stored in the file
  // (the writer's width plus the font's padding).
  std::map<std::string, double> widths;
  // Every file name in the package.
  std::vector<std::string> entries;

  // The text at `ref`, "" when absent.
  std::string Text(const std::string& ref) const;
  // Row `row` (1-based) from column A to the last column given, as texts.
  std::vector<std::string> Row(int row, int columns) const;
  // The highest row number that holds a cell; 0 for none.
  int LastRow() const;
  // The width of `column` as the writer was given it (whole pixels of the
  // default font); 0 when the column has no width of its own.
  double Width(const std::string& column) const;
};

// kIo when the file cannot be unzipped, kInvalid when a part is missing or
// does not parse.
[[nodiscard]] platform::Result<XlsxBook> ReadXlsx(const std::string& path);

// "A".."Z", "AA", ... for column index 0, 1, ...
std::string ColumnName(int index);

}  // namespace testing_util
