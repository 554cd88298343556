// The workbook writer over libxlsxwriter.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/xlsx/xlsx.h"

namespace platform::xlsx {
namespace {

// Builds a spreadsheet through libxlsxwriter under a temporary name and moves it to its final path
// on Save. New opens the library workbook, AddSheet and AddStyle hand out objects tied to it, and
// Save or Discard ends it. A null book_ marks the closed state, after which neither can run twice.
// Sheet pointers and styles must not be used once the workbook has ended, because both calls
// destroy the sheets and free the library's data behind them.
lxw_workbook* book(void* p) { return static_cast<lxw_workbook*>(p); }
lxw_worksheet* sheet(void* p) { return static_cast<lxw_worksheet*>(p); }

// The library reads colour 0 as "no colour"; black has a value of its own.
lxw_color_t color(Rgb rgb) {
  // Drops bits above the 24 colour bits first, so 0xFF000000 also counts as black.
  rgb &= 0xFFFFFF;
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

Status libError(const char* what, lxw_error e) { return {Code::kIo, std::string(what) + ": " + lxw_strerror(e)}; }

// Flushes the file at `path` and its directory to disk.
Status syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Code::kIo, path + ": " + std::strerror(errno)};
  int rc = ::fsync(fd);
  // Saved at once because close may overwrite errno before the message is built.
  int err = errno;
  ::close(fd);
  if (rc != 0) return {Code::kIo, path + ": fsync: " + std::strerror(err)};
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, which means the current directory. Syncing the directory
  // makes a new or renamed entry durable; a failure there does not change the result.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

// New and Save must agree on this name. It stays in the target's directory so that the rename does
// not cross file systems.
std::string tempName(const std::string& path) { return path + ".part"; }

// The longest text a cell holds.
constexpr int kMaxCellBytes = 32767;

}  // namespace

void Sheet::Activate() { worksheet_activate(sheet(sheet_)); }

// Cells are written left to right, and an error stops the row: earlier cells stay written and
// last_row_ keeps its old value.
Status Sheet::WriteRow(uint32_t row, uint16_t first_col, const std::vector<std::string>& cells, const Style* style) {
  if (book_->book_ == nullptr) return {Code::kInvalid, "workbook is closed"};
  // The sum is one past the last column, so equality is allowed. Two cells from column 16383 give
  // 16385, above the limit of 16384.
  if (row >= LXW_ROW_MAX || first_col + cells.size() > LXW_COL_MAX) {
    return {Code::kInvalid, "cell out of the sheet's range"};
  }
  // Constant-memory mode keeps only the current row in memory, so rows must strictly increase;
  // even a second write to the same row is refused. The signed comparison lets row 0 pass while
  // last_row_ is still negative.
  if (book_->options_.constant_memory && static_cast<int64_t>(row) <= last_row_) {
    return {Code::kInvalid, "row " + std::to_string(row) + " written after row " + std::to_string(last_row_)};
  }
  lxw_format* format = style ? static_cast<lxw_format*>(style->format) : nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    lxw_error e =
        worksheet_write_string(sheet(sheet_), row, static_cast<lxw_col_t>(first_col + i), cells[i].c_str(), format);
    if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
      return {Code::kInvalid, "cell text longer than " + std::to_string(kMaxCellBytes) + " bytes"};
    }
    if (e != LXW_NO_ERROR) return libError("write cell", e);
  }
  last_row_ = row;
  return Status::Ok();
}

Status Sheet::SetColumnWidth(uint16_t first_col, uint16_t last_col, double width) {
  if (book_->book_ == nullptr) return {Code::kInvalid, "workbook is closed"};
  if (first_col > last_col || last_col >= LXW_COL_MAX) return {Code::kInvalid, "column out of the sheet's range"};
  lxw_error e = worksheet_set_column(sheet(sheet_), first_col, last_col, width, nullptr);
  if (e != LXW_NO_ERROR) return libError("set column width", e);
  return Status::Ok();
}

Result<std::unique_ptr<Workbook>> Workbook::New(std::string path, WorkbookOptions options) {
  std::string temp = tempName(path);
  lxw_workbook_options o{};
  o.constant_memory = options.constant_memory ? LXW_TRUE : LXW_FALSE;
  // The library's field is a non-const char pointer, hence the cast. Null selects its default
  // temporary directory.
  o.tmpdir = options.tmpdir.empty() ? nullptr : const_cast<char*>(options.tmpdir.c_str());
  o.use_zip64 = LXW_FALSE;
  // The library copies the file name and the options it keeps.
  lxw_workbook* b = workbook_new_opt(temp.c_str(), &o);
  if (b == nullptr) return Result<std::unique_ptr<Workbook>>(Code::kIo, "cannot make a workbook for " + path);
  return std::unique_ptr<Workbook>(new Workbook(std::move(path), std::move(options), b));
}

// Dropping an unsaved workbook discards it; after Save, book_ is null and nothing happens.
Workbook::~Workbook() { Discard(); }

void Workbook::Discard() {
  if (book_ == nullptr) return;
  // Freeing an unclosed workbook leaves each sheet's constant-memory row
  // file open; close them first.
  for (const auto& s : sheets_) {
    lxw_worksheet* ws = sheet(s->sheet_);
    if (ws->optimize_tmpfile != nullptr) {
      std::fclose(ws->optimize_tmpfile);
      ws->optimize_tmpfile = nullptr;
    }
  }
  lxw_workbook_free(book(book_));
  book_ = nullptr;
  // Cleared last, since the loop above needs the sheets to reach their row files.
  sheets_.clear();
}

Result<Sheet*> Workbook::AddSheet(const std::string& name) {
  if (book_ == nullptr) return Result<Sheet*>(Code::kInvalid, "workbook is closed");
  if (name.empty()) return Result<Sheet*>(Code::kInvalid, "sheet name is empty");
  // Checked separately so that a bad or duplicate name gives kInvalid, while a failure to add the
  // sheet gives kIo.
  lxw_error e = workbook_validate_sheet_name(book(book_), name.c_str());
  if (e != LXW_NO_ERROR) return Result<Sheet*>(Code::kInvalid, "sheet name '" + name + "': " + lxw_strerror(e));
  lxw_worksheet* ws = workbook_add_worksheet(book(book_), name.c_str());
  if (ws == nullptr) return Result<Sheet*>(Code::kIo, "cannot add sheet '" + name + "'");
  // The workbook owns the sheet. Holding it by unique_ptr keeps the returned pointer valid when
  // the vector grows.
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(this, ws)));
  return sheets_.back().get();
}

Result<Style> Workbook::AddStyle(const CellStyle& style) {
  if (book_ == nullptr) return Result<Style>(Code::kInvalid, "workbook is closed");
  lxw_format* f = workbook_add_format(book(book_));
  if (f == nullptr) return Result<Style>(Code::kIo, "cannot make a cell style");
  // The fill colour shows only with a pattern set.
  format_set_pattern(f, LXW_PATTERN_SOLID);
  format_set_bg_color(f, color(style.fill));
  format_set_font_color(f, color(style.font));
  return Style{f};
}

Status Workbook::Save() {
  if (book_ == nullptr) return {Code::kInvalid, "workbook is closed"};
  std::string temp = tempName(path_);
  // Closing writes the file and frees the workbook, failed or not.
  lxw_error e = workbook_close(book(book_));
  // Cleared before the result is looked at, so the destructor does not free the workbook again.
  book_ = nullptr;
  sheets_.clear();
  if (e != LXW_NO_ERROR) {
    std::remove(temp.c_str());
    return libError(("save " + path_).c_str(), e);
  }
  // Synced before the rename, so that after a crash the final name does not point at contents that
  // never reached the disk.
  if (Status s = syncFile(temp); !s.ok()) {
    std::remove(temp.c_str());
    return s;
  }
  // Replaces an existing file in one step, so readers see the old or the new workbook.
  if (std::rename(temp.c_str(), path_.c_str()) != 0) {
    // The status is built before the remove, which could change errno.
    Status s(Code::kIo, "rename to " + path_ + ": " + std::strerror(errno));
    std::remove(temp.c_str());
    return s;
  }
  // Syncs again because the rename changed the directory.
  return syncFile(path_);
}

}  // namespace platform::xlsx
