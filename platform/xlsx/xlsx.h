// A thin XLSX workbook writer over libxlsxwriter: named sheets, the active
// sheet, rows of text cells, cell styles of a solid fill and a font colour,
// column widths, and an atomic save. Nothing reaches the file until Save;
// a workbook dropped unsaved leaves no file behind.
//
// Rows and columns count from 0 (row 0 is the sheet's row 1, column 0 its
// column A). In constant-memory mode each row goes to a temporary file as
// soon as a later row is written, so memory does not grow with the rows;
// rows must then be written in increasing order, one call per row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace platform::xlsx {

// A colour as 0xRRGGBB; 0x000000 is black.
using Rgb = uint32_t;

struct CellStyle {
  Rgb fill = 0x000000;  // solid background
  Rgb font = 0xFFFFFF;
};

struct WorkbookOptions {
  bool constant_memory = false;
  // Directory of the constant-memory row files; "" is the system's.
  std::string tmpdir;
};

class Workbook;

// A sheet of a workbook; valid while its Workbook lives. Used by one
// thread at a time, like its workbook.
class Sheet {
 public:
  // Makes this the sheet shown when the file is opened.
  void Activate();
  // Writes `cells` as text cells into `row` from column `first_col` on,
  // each with `style` when it is given (a style of this sheet's workbook).
  // kInvalid for a row or column out of the sheet's range, and in
  // constant-memory mode for a row not after the last one written.
  [[nodiscard]] Status WriteRow(uint32_t row, uint16_t first_col, const std::vector<std::string>& cells,
                                const struct Style* style = nullptr);
  // Sets the width of columns first..last (inclusive) in the sheet's width
  // unit (characters of the default font). kInvalid when out of range.
  [[nodiscard]] Status SetColumnWidth(uint16_t first_col, uint16_t last_col, double width);

 private:
  friend class Workbook;
  Sheet(Workbook* book, void* sheet) : book_(book), sheet_(sheet) {}
  Workbook* book_;
  void* sheet_;  // lxw_worksheet
  int64_t last_row_ = -1;
};

// A cell format made by Workbook::AddStyle; valid while its Workbook lives.
struct Style {
  void* format = nullptr;  // lxw_format
};

class Workbook {
 public:
  // A new, empty workbook that Save writes to `path`. kIo when the library
  // cannot make one.
  [[nodiscard]] static Result<std::unique_ptr<Workbook>> New(std::string path, WorkbookOptions options = {});
  // Discards the workbook unless it was saved.
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A new sheet named `name` (1-31 characters, none of []:*?/\ and unique in
  // the workbook), else kInvalid. The returned sheet belongs to the workbook.
  [[nodiscard]] Result<Sheet*> AddSheet(const std::string& name);
  // A format of `style`. kIo when the library cannot make one.
  [[nodiscard]] Result<Style> AddStyle(const CellStyle& style);

  // Writes the file: to a temporary file beside `path`, flushed to disk and
  // renamed over `path`. kIo on failure, when no file is left at the
  // temporary name and `path` is untouched. The workbook is closed
  // afterwards, whatever the outcome: later calls fail with kInvalid.
  [[nodiscard]] Status Save();
  // Drops the workbook without writing anything. Idempotent.
  void Discard();

  const std::string& path() const { return path_; }
  bool constant_memory() const { return options_.constant_memory; }

 private:
  friend class Sheet;
  Workbook(std::string path, WorkbookOptions options, void* book)
      : path_(std::move(path)), options_(std::move(options)), book_(book) {}
  std::string path_;
  WorkbookOptions options_;
  void* book_;  // lxw_workbook; null once saved or discarded
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

}  // namespace platform::xlsx
