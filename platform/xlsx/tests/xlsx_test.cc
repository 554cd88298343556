// Workbooks written and read back as a spreadsheet program would read
// them: sheet, cells, styles and widths in both memory modes, and the
// guarantees that an unsaved or failed workbook leaves no file.
#include "platform/xlsx/xlsx.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "testing/xlsx_reader.h"

namespace platform::xlsx {
namespace {

namespace fs = std::filesystem;

size_t openFds() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class XlsxModes : public ::testing::TestWithParam<bool> {
 protected:
  WorkbookOptions options() const {
    WorkbookOptions o;
    o.constant_memory = GetParam();
    return o;
  }
  testing_util::TempDir dir_;
};

// Writes a header row in the black-and-white style and 200 rows whose
// texts derive from their index into sheet "Sheet1", after a sheet "Other"
// when `other_first`, and saves.
void writeSample(const std::string& path, const WorkbookOptions& options, bool other_first) {
  auto book = Workbook::New(path, options);
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  if (other_first) {
    ASSERT_TRUE((*book)->AddSheet("Other").ok());
  }
  auto sheet = (*book)->AddSheet("Sheet1");
  ASSERT_TRUE(sheet.ok());
  (*sheet)->Activate();
  auto style = (*book)->AddStyle({0x000000, 0xFFFFFF});
  ASSERT_TRUE(style.ok());
  ASSERT_TRUE((*sheet)->WriteRow(0, 0, {"Package", "Username", "Company"}, &*style).ok());
  for (uint32_t r = 1; r <= 200; ++r) {
    std::string n = std::to_string(r);
    ASSERT_TRUE((*sheet)->WriteRow(r, 0, {"title " + n, "用户" + n, ""}).ok());
  }
  ASSERT_TRUE((*sheet)->SetColumnWidth(0, 0, 10).ok());
  ASSERT_TRUE((*sheet)->SetColumnWidth(1, 2, 15).ok());
  EXPECT_FALSE(fs::exists(path)) << "nothing is written before Save";
  ASSERT_TRUE((*book)->Save().ok());
  EXPECT_FALSE(fs::exists(path + ".part"));
}

// Catches: the header style not reaching the cells (black taken as "no
// colour"), widths lost, texts swapped between columns, rows or strings lost
// in constant-memory mode (inline strings), and a sheet not made active.
TEST_P(XlsxModes, RoundTripsSheetCellsStylesAndWidths) {
  std::string path = dir_.path() + "/report.xlsx";
  writeSample(path, options(), false);
  auto read = testing_util::ReadXlsx(path);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read->sheets, (std::vector<std::string>{"Sheet1"}));
  EXPECT_EQ(read->active_sheet, 0);
  EXPECT_EQ(read->Row(1, 3), (std::vector<std::string>{"Package", "Username", "Company"}));
  for (const char* ref : {"A1", "B1", "C1"}) {
    EXPECT_EQ(read->cells.at(ref).fill, "000000") << ref;
    EXPECT_EQ(read->cells.at(ref).font, "FFFFFF") << ref;
  }
  EXPECT_EQ(read->cells.at("A2").fill, "");
  for (int r = 2; r <= 201; ++r) {
    std::string n = std::to_string(r - 1);
    EXPECT_EQ(read->Row(r, 3), (std::vector<std::string>{"title " + n, "用户" + n, ""})) << r;
  }
  EXPECT_EQ(read->LastRow(), 201);
  EXPECT_DOUBLE_EQ(read->Width("A"), 10);
  EXPECT_DOUBLE_EQ(read->Width("B"), 15);
  EXPECT_DOUBLE_EQ(read->Width("C"), 15);
  EXPECT_DOUBLE_EQ(read->Width("D"), 0);

  std::string two = dir_.path() + "/two.xlsx";
  writeSample(two, options(), true);
  auto read2 = testing_util::ReadXlsx(two);
  ASSERT_TRUE(read2.ok()) << read2.status().ToString();
  EXPECT_EQ(read2->sheets, (std::vector<std::string>{"Other", "Sheet1"}));
  EXPECT_EQ(read2->active_sheet, 1);
}

// Catches: a dropped workbook writing its file anyway (a cancelled export
// must leave nothing), and row files of constant-memory mode left open.
TEST_P(XlsxModes, UnsavedWorkbookLeavesNoFileAndNoOpenFiles) {
  std::string path = dir_.path() + "/dropped.xlsx";
  size_t before = openFds();
  {
    auto book = Workbook::New(path, options());
    ASSERT_TRUE(book.ok());
    auto sheet = (*book)->AddSheet("Sheet1");
    ASSERT_TRUE(sheet.ok());
    for (uint32_t r = 0; r < 50; ++r) ASSERT_TRUE((*sheet)->WriteRow(r, 0, {"a", "b"}).ok());
    if (GetParam()) (*book)->Discard();
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_EQ(openFds(), before);
}

// Catches: a failed save reported as success or leaving a partial file, and
// a closed workbook that can still be written to.
TEST_P(XlsxModes, FailedSaveLeavesNothingAndClosesTheWorkbook) {
  std::string path = dir_.path() + "/missing/dir/report.xlsx";
  auto book = Workbook::New(path, options());
  ASSERT_TRUE(book.ok());
  auto sheet = (*book)->AddSheet("Sheet1");
  ASSERT_TRUE(sheet.ok());
  ASSERT_TRUE((*sheet)->WriteRow(0, 0, {"x"}).ok());
  Status saved = (*book)->Save();
  EXPECT_EQ(saved.code(), Code::kIo) << saved.ToString();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ((*book)->Save().code(), Code::kInvalid);
  EXPECT_EQ((*book)->AddSheet("Sheet2").status().code(), Code::kInvalid);
}

INSTANTIATE_TEST_SUITE_P(Memory, XlsxModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ConstantMemory" : "InMemory"; });

// Catches: rows written out of order in constant-memory mode being lost
// silently instead of refused, and bad sheet names accepted.
TEST(Xlsx, RefusesWhatTheFileCannotHold) {
  testing_util::TempDir dir;
  WorkbookOptions o;
  o.constant_memory = true;
  auto book = Workbook::New(dir.path() + "/x.xlsx", o);
  ASSERT_TRUE(book.ok());
  auto sheet = (*book)->AddSheet("Sheet1");
  ASSERT_TRUE(sheet.ok());
  ASSERT_TRUE((*sheet)->WriteRow(3, 0, {"a"}).ok());
  EXPECT_EQ((*sheet)->WriteRow(3, 1, {"b"}).code(), Code::kInvalid);
  EXPECT_EQ((*sheet)->WriteRow(2, 0, {"c"}).code(), Code::kInvalid);
  EXPECT_TRUE((*sheet)->WriteRow(4, 0, {"d"}).ok());
  EXPECT_EQ((*sheet)->WriteRow(5, 16383, {"e", "f"}).code(), Code::kInvalid);
  EXPECT_EQ((*sheet)->SetColumnWidth(2, 1, 10).code(), Code::kInvalid);
  EXPECT_EQ((*sheet)->WriteRow(6, 0, {std::string(40000, 'x')}).code(), Code::kInvalid);

  for (const char* name : {"", "a[b]", "x/y", "Sheet1", "0123456789012345678901234567890123"}) {
    EXPECT_EQ((*book)->AddSheet(name).status().code(), Code::kInvalid) << name;
  }
}

}  // namespace
}  // namespace platform::xlsx
