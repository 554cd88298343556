// Unzips an XLSX package with minizip and reads its parts with pugixml.
#include "testing/xlsx_reader.h"

#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <pugixml.hpp>

namespace testing_util {
namespace {

using platform::Code;
using platform::Result;

// Owns the unzip handle and closes it on destruction. Check ok() before calling Entries or Read.
// Both move the handle's single current-entry position, so a Read inside the Entries loop would
// disturb the walk.
class Package {
 public:
  explicit Package(const std::string& path) : zip_(unzOpen64(path.c_str())) {}
  ~Package() {
    if (zip_) unzClose(zip_);
  }
  bool ok() const { return zip_ != nullptr; }

  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
      char name[512];
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK) {
        out.emplace_back(name);
      }
    }
    return out;
  }

  // The bytes of entry `name`; nullopt when absent or unreadable.
  std::optional<std::string> Read(const std::string& name) {
    // The 1 asks minizip for a case-sensitive name match.
    if (unzLocateFile(zip_, name.c_str(), 1) != UNZ_OK) return std::nullopt;
    if (unzOpenCurrentFile(zip_) != UNZ_OK) return std::nullopt;
    std::string out;
    char buf[8192];
    int n;
    while ((n = unzReadCurrentFile(zip_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // The loop ends with 0 at the end of the entry and a negative number on an error. Closing
    // after a full read also reports a checksum mismatch, so damaged content yields nullopt rather
    // than wrong bytes.
    bool good = n == 0 && unzCloseCurrentFile(zip_) == UNZ_OK;
    if (!good) return std::nullopt;
    return out;
  }

 private:
  unzFile zip_;
};

// "FF000000" or "000000" -> "000000".
std::string rgbOf(const pugi::xml_node& color) {
  // Eight digits are alpha followed by RGB, so the first two are dropped. Other lengths pass
  // through, and a missing node or attribute gives "".
  std::string v = color.attribute("rgb").value();
  return v.size() == 8 ? v.substr(2) : v;
}

// Every <t> below `si`, joined (a rich-text string has one per run).
std::string textOf(const pugi::xml_node& si) {
  std::string out;
  for (auto t : si.select_nodes(".//t")) out += t.node().text().get();
  return out;
}

// The leading letters of a cell reference: "AB12" gives "AB".
std::string columnOf(const std::string& ref) {
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
  return ref.substr(0, i);
}

}  // namespace

// Base 26 without a zero digit, hence the n - 1 in both steps. For index 27, n = 28: 27 % 26 = 1
// gives 'B', then n = 27 / 26 = 1 gives 'A' in front, so "AB". A negative index gives "".
std::string ColumnName(int index) {
  std::string out;
  for (int n = index + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string XlsxBook::Text(const std::string& ref) const {
  auto it = cells.find(ref);
  return it == cells.end() ? "" : it->second.text;
}

std::vector<std::string> XlsxBook::Row(int row, int columns) const {
  std::vector<std::string> out;
  for (int c = 0; c < columns; ++c) out.push_back(Text(ColumnName(c) + std::to_string(row)));
  return out;
}

int XlsxBook::LastRow() const {
  int last = 0;
  // Every key is parsed because the map sorts references as text: "A10" comes before "A9", and
  // "B1" after both, so the last key need not be in the highest row.
  for (const auto& [ref, cell] : cells) last = std::max(last, std::stoi(ref.substr(columnOf(ref).size())));
  return last;
}

double XlsxBook::Width(const std::string& column) const {
  auto it = widths.find(column);
  if (it == widths.end()) return 0;
  // Stored widths carry the default font's 5-pixel padding at 7 pixels a
  // character.
  return std::round(it->second * 7 - 5) / 7;
}

Result<XlsxBook> ReadXlsx(const std::string& path) {
  Package pkg(path);
  if (!pkg.ok()) return Result<XlsxBook>(Code::kIo, path + ": not a zip file");
  XlsxBook book;
  book.entries = pkg.Entries();

  // Loads one part into `doc`. An absent optional part counts as success and leaves `doc` empty,
  // so later queries on it find nothing. A part that is present but does not parse fails even when
  // optional.
  auto part = [&](const std::string& name, pugi::xml_document& doc, bool required) -> platform::Status {
    auto bytes = pkg.Read(name);
    if (!bytes) return required ? platform::Status(Code::kInvalid, name + ": missing") : platform::Status();
    if (!doc.load_buffer(bytes->data(), bytes->size())) return {Code::kInvalid, name + ": not XML"};
    return platform::Status();
  };

  pugi::xml_document workbook, sheet, strings, styles;
  if (auto s = part("xl/workbook.xml", workbook, true); !s.ok()) return s;
  if (auto s = part("xl/worksheets/sheet1.xml", sheet, true); !s.ok()) return s;
  if (auto s = part("xl/sharedStrings.xml", strings, false); !s.ok()) return s;
  if (auto s = part("xl/styles.xml", styles, true); !s.ok()) return s;

  for (auto s : workbook.select_nodes("/workbook/sheets/sheet"))
    book.sheets.emplace_back(s.node().attribute("name").value());
  book.active_sheet = workbook.select_node("/workbook/bookViews/workbookView").node().attribute("activeTab").as_int(0);

  std::vector<std::string> shared;
  // Cells refer to these strings by position, so each <si> must add one entry, even an empty one.
  for (auto si : strings.select_nodes("/sst/si")) shared.push_back(textOf(si.node()));

  std::vector<std::string> fills, fonts;
  for (auto f : styles.select_nodes("/styleSheet/fills/fill")) {
    auto pattern = f.node().child("patternFill");
    // A fill that is not solid still adds "", which keeps positions in step with the fillId
    // values.
    fills.push_back(std::string(pattern.attribute("patternType").value()) == "solid" ? rgbOf(pattern.child("fgColor"))
                                                                                     : "");
  }
  for (auto f : styles.select_nodes("/styleSheet/fonts/font")) fonts.push_back(rgbOf(f.node().child("color")));
  // A cell's style number picks an entry of cellXfs, and that entry's two indexes pick the fill
  // and the font.
  struct Xf {
    size_t fill, font;
  };
  std::vector<Xf> xfs;
  for (auto x : styles.select_nodes("/styleSheet/cellXfs/xf")) {
    xfs.push_back({x.node().attribute("fillId").as_uint(0), x.node().attribute("fontId").as_uint(0)});
  }

  for (auto c : sheet.select_nodes("/worksheet/sheetData/row/c")) {
    pugi::xml_node n = c.node();
    XlsxCell cell;
    std::string type = n.attribute("t").value();
    if (type == "s") {
      size_t i = n.child("v").text().as_uint(0);
      // A bad string index would lose the cell's text, so it fails the whole read; a style index
      // out of range below only leaves the colours empty.
      if (i >= shared.size()) return Result<XlsxBook>(Code::kInvalid, "shared string index out of range");
      cell.text = shared[i];
    } else if (type == "inlineStr") {
      cell.text = textOf(n.child("is"));
    } else {
      cell.text = n.child("v").text().get();
    }
    size_t s = n.attribute("s").as_uint(0);
    if (s < xfs.size()) {
      if (xfs[s].fill < fills.size()) cell.fill = fills[xfs[s].fill];
      if (xfs[s].font < fonts.size()) cell.font = fonts[xfs[s].font];
    }
    book.cells[n.attribute("r").value()] = cell;
  }

  for (auto col : sheet.select_nodes("/worksheet/cols/col")) {
    int min = col.node().attribute("min").as_int(0), max = col.node().attribute("max").as_int(0);
    // One <col> covers a 1-based, inclusive range: min 1 and max 3 set the width for A, B and C.
    // The i > 0 test makes an element without a min add nothing.
    for (int i = min; i <= max && i > 0; ++i)
      book.widths[ColumnName(i - 1)] = col.node().attribute("width").as_double(0);
  }
  return book;
}

}  // namespace testing_util
