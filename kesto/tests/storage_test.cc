// Standard storage: segment geometry of whole-file transfers, name refusal,
// handle positions, and the dummy storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kesto/kesto.h"
#include "kesto/storage.h"
#include "testing/temp_dir.h"

namespace kesto {
namespace {

constexpr char kFileId[] = "5f1d0a2b3c4d5e6f70819203";

std::string seg(int n) { return std::string(kFileId) + "-" + std::to_string(n); }

class StdStorage : public ::testing::Test {
 protected:
  void SetUp() override { ops_ = std_storage_new(&info_); }
  void TearDown() override { std_storage_free(ops_); }

  // Whole-file mode over "whole.bin": segments of 100 bytes numbered 1..3.
  void WholeFile(int64_t filesize, int segCnt) {
    StdStorageInfo info{};
    std::snprintf(info.path, sizeof info.path, "%s", dir_.path().c_str());
    info.is_no_slice = 1;
    std::snprintf(info.filename, sizeof info.filename, "whole.bin");
    info.filesize = filesize;
    info.seg_per_size = 100;
    info.seg_start_no = 1;
    info.seg_cnt = segCnt;
    ASSERT_EQ(std_storage_set(ops_, &info), 0);
  }
  void Plain() {
    StdStorageInfo info{};
    std::snprintf(info.path, sizeof info.path, "%s", dir_.path().c_str());
    ASSERT_EQ(std_storage_set(ops_, &info), 0);
  }
  int64_t StatOf(const std::string& name, int flags = 0) {
    int64_t size = -7;
    return ops_->Stat(name.c_str(), flags, &size, ops_->pPrivData) == 0 ? size : -1;
  }

  testing_util::TempDir dir_;
  StdStorageInfo info_{};
  IOUtilOps* ops_ = nullptr;
};

// Catches a last segment sized like the others, or a first segment sized
// to the file when the file has one segment.
TEST_F(StdStorage, WholeFileSegmentSizes) {
  WholeFile(250, 3);
  struct Case {
    int segment;
    int64_t size;
  } cases[] = {{1, 100}, {2, 100}, {3, 50}};
  for (const Case& c : cases) EXPECT_EQ(StatOf(seg(c.segment)), c.size) << c.segment;
  WholeFile(250, 1);
  EXPECT_EQ(StatOf(seg(1)), 100);
}

// Catches segment offsets off by one segment, and ReadAt/WriteAt offsets
// taken from the whole file rather than the segment.
TEST_F(StdStorage, WholeFileOpenPositionsAtSegment) {
  WholeFile(250, 3);
  ASSERT_EQ(ops_->Create(seg(2).c_str(), 100, 0, ops_->pPrivData), 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.File("whole.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 250);  // the whole file is reserved
  void* h = ops_->Open(seg(2).c_str(), KESTO_IO_MODE_READ_WRITE, ops_->pPrivData);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ops_->Write(h, "AB", 2, ops_->pPrivData), 2);        // bytes 100, 101
  EXPECT_EQ(ops_->WriteAt(h, 10, "CD", 2, ops_->pPrivData), 2);  // bytes 110, 111
  EXPECT_EQ(ops_->Write(h, "E", 1, ops_->pPrivData), 1);         // continues at 112
  EXPECT_EQ(ops_->Seek(h, 1, 0, ops_->pPrivData), 0);
  char b[3] = {};
  EXPECT_EQ(ops_->Read(h, b, 1, ops_->pPrivData), 1);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(ops_->Close(h, ops_->pPrivData), 0);
  std::string whole = testing_util::TempDir::Read(dir_.File("whole.bin"));
  ASSERT_EQ(whole.size(), 250u);
  EXPECT_EQ(whole.substr(100, 2), "AB");
  EXPECT_EQ(whole.substr(110, 3), "CDE");
  EXPECT_EQ(whole[99], '\0');
}

// Catches a segment's handle that writes into the neighbouring segment (an
// upload declaring more than its segment overwrote the next one): writes
// ending at the segment's end pass, any byte past it refuses the whole
// write, sequential and positioned, and Create refuses a larger size.
TEST_F(StdStorage, WholeFileWritesStayInsideTheSegment) {
  WholeFile(250, 3);
  ASSERT_EQ(ops_->Create(seg(2).c_str(), 101, 0, ops_->pPrivData), -1);
  ASSERT_EQ(ops_->Create(seg(3).c_str(), 51, 0, ops_->pPrivData), -1);
  ASSERT_EQ(ops_->Create(seg(2).c_str(), 100, 0, ops_->pPrivData), 0);
  ASSERT_EQ(ops_->Create(seg(2).c_str(), 101, 0, ops_->pPrivData), -1);  // also once it exists
  struct Case {
    int segment;
    bool positioned;
    int64_t at;
    int len;
    bool ok;
  } cases[] = {
      {2, true, 90, 10, true},  {2, true, 91, 10, false}, {2, true, 100, 1, false}, {2, true, 100, 0, true},
      {2, true, 200, 1, false}, {2, false, 99, 1, true},  {2, false, 99, 2, false}, {3, true, 49, 1, true},
      {3, true, 49, 2, false},  {3, false, 50, 1, false}, {1, false, 0, 100, true}, {1, false, 1, 100, false},
  };
  const std::string bytes(200, 'x');
  for (const Case& c : cases) {
    std::string before = testing_util::TempDir::Read(dir_.File("whole.bin"));
    void* h = ops_->Open(seg(c.segment).c_str(), KESTO_IO_MODE_READ_WRITE, ops_->pPrivData);
    ASSERT_NE(h, nullptr);
    int r;
    if (c.positioned) {
      r = ops_->WriteAt(h, c.at, bytes.data(), c.len, ops_->pPrivData);
    } else {
      ASSERT_EQ(ops_->Seek(h, c.at, 0, ops_->pPrivData), 0);
      r = ops_->Write(h, bytes.data(), c.len, ops_->pPrivData);
    }
    EXPECT_EQ(r, c.ok ? c.len : -1) << c.segment << "@" << c.at << "+" << c.len;
    EXPECT_EQ(ops_->Close(h, ops_->pPrivData), 0);
    std::string after = testing_util::TempDir::Read(dir_.File("whole.bin"));
    ASSERT_EQ(after.size(), 250u);
    int64_t first = (c.segment - 1) * 100;
    int64_t end = c.segment == 3 ? 250 : first + 100;
    EXPECT_EQ(after.substr(0, first), before.substr(0, first)) << c.segment << "@" << c.at;
    EXPECT_EQ(after.substr(end), before.substr(end)) << c.segment << "@" << c.at;
    if (!c.ok) {
      EXPECT_EQ(after, before);
    }
  }
}

// Catches names that reach outside the directory or map to the wrong place:
// every refused name fails Create, Stat, Open and Delete.
TEST_F(StdStorage, RefusesUnsafeNamesAndOutOfRangeSegments) {
  WholeFile(250, 3);
  const std::string refused[] = {
      seg(0),
      seg(4),
      std::string(kFileId) + "-",
      std::string(kFileId) + "-2x",
      "noDash",
      "../" + seg(1),
      "a/" + seg(2),
      std::string(kFileId) + "..-1",
      "bad\x01name-1",
      "",
      std::string(kFileId) + "-99999999999",
  };
  for (const std::string& name : refused) {
    int64_t size = 0;
    EXPECT_LT(ops_->Create(name.c_str(), 10, 0, ops_->pPrivData), 0) << name;
    EXPECT_LT(ops_->Stat(name.c_str(), 0, &size, ops_->pPrivData), 0) << name;
    EXPECT_EQ(ops_->Open(name.c_str(), KESTO_IO_MODE_READ, ops_->pPrivData), nullptr) << name;
    EXPECT_LT(ops_->Delete(name.c_str(), 0, ops_->pPrivData), 0) << name;
  }
  Plain();
  for (const char* name : {"../escape", "sub/file", "..", "x..y", "tab\tname"}) {
    EXPECT_LT(ops_->Create(name, 10, 0, ops_->pPrivData), 0) << name;
    EXPECT_EQ(ops_->Open(name, KESTO_IO_MODE_WRITE_NEW, ops_->pPrivData), nullptr) << name;
  }
  for (const char* side : {"..", ".", "../.x.cbm", "a/b"}) {
    EXPECT_EQ(ops_->Open(side, KESTO_IO_SIDE_FILE | KESTO_IO_MODE_WRITE_NEW, ops_->pPrivData), nullptr) << side;
  }
  // A side file named after a transfer that starts with a dot is fine.
  void* h = ops_->Open("..hidden.cbm", KESTO_IO_SIDE_FILE | KESTO_IO_MODE_WRITE_NEW, ops_->pPrivData);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ops_->Close(h, ops_->pPrivData), 0);
}

// Catches segment numbers read from the wrong characters.
TEST(SegNo, Table) {
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"5f1d0a2b3c4d5e6f70819203-3", 3},
      {"abc-12", 12},
      {"0123456789abcdef0123456789ab0042", 42},  // 32 characters, number from 28 on
      {"0123456789abcdef0123456789abcdef", -1},
      {"short", -1},
      {"a-", -1},
      {"a-1-2", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(get_seg_no(c.name), c.want) << c.name;
}

// Catches a Create that truncates an existing file, and mode checks that
// let mode 3 through.
TEST_F(StdStorage, CreateExistingAndBadMode) {
  Plain();
  dir_.Write("f.bin", "keep");
  EXPECT_EQ(ops_->Create("f.bin", 100, 0, ops_->pPrivData), 0);
  EXPECT_EQ(testing_util::TempDir::Read(dir_.File("f.bin")), "keep");
  EXPECT_EQ(StatOf("f.bin"), 4);
  EXPECT_EQ(ops_->Open("f.bin", 3, ops_->pPrivData), nullptr);
  EXPECT_EQ(StatOf("missing.bin"), -1);
  EXPECT_EQ(ops_->Delete("f.bin", 0, ops_->pPrivData), 0);
  EXPECT_LT(ops_->Delete("f.bin", 0, ops_->pPrivData), 0);
}

// Catches a free that changes modes outside whole-file mode, or not at all.
TEST(StdStorageFree, FileMode) {
  testing_util::TempDir dir;
  dir.Write("whole.bin", "x");
  chmod(dir.File("whole.bin").c_str(), 0600);
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.path().c_str());
  std::snprintf(info.filename, sizeof info.filename, "whole.bin");
  info.filemode = 0640;
  std_storage_free(std_storage_new(&info));  // is_no_slice 0: unchanged
  struct stat st;
  ASSERT_EQ(stat(dir.File("whole.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  info.is_no_slice = 1;
  std_storage_free(std_storage_new(&info));
  ASSERT_EQ(stat(dir.File("whole.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std_storage_set(nullptr, &info), -1);
  std_storage_free(nullptr);
}

// Catches a dummy storage that touches buffers or reports another size.
TEST(DummyStorage, MovesNothing) {
  IOUtilOps* ops = dummy_storage_new(123456);
  ASSERT_NE(ops, nullptr);
  int64_t size = 0;
  EXPECT_EQ(ops->Stat("any", 0, &size, ops->pPrivData), 0);
  EXPECT_EQ(size, 123456);
  void* h = ops->Open("any", 0, ops->pPrivData);
  EXPECT_NE(h, nullptr);
  char buf[4096];
  std::memset(buf, 0x5A, sizeof buf);
  EXPECT_EQ(ops->Read(h, buf, 4096, ops->pPrivData), 4096);
  EXPECT_EQ(buf[0], 0x5A);
  EXPECT_EQ(buf[4095], 0x5A);
  EXPECT_EQ(ops->WriteAt(h, 9, buf, 10, ops->pPrivData), 10);
  EXPECT_EQ(ops->Close(h, ops->pPrivData), 0);
  dummy_storage_free(ops);
}

}  // namespace
}  // namespace kesto
