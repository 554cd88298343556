// File-system entries: the path table of both file modes, the confinement of
// request fields, free-space decisions and the deletion of files.
#include "node/service/storage/fs_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "node/service/storage/paths.h"
#include "node_test_util.h"

namespace node::service::storage {
namespace {

using nodetest::MakeFile;
using testing_util::TempDir;

class FsEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageContext ctx;
    ctx.tables = tables_.tables();
    ctx.stat = fs_.Stat();
    ctx.spawn = nodetest::InlineSpawner();
    auto e = FileSystemEntry::New("data1", "fs", dir_.File("store"), kDefaultReservedSize, ctx);
    ASSERT_TRUE(e.ok()) << e.status().ToString();
    entry_ = *e;
    root_ = CleanPath(dir_.File("store"));
  }
  int64_t deletions() {
    auto n = models::DeletionTable().Find().Count(tables_.db());
    return n.ok() ? *n : -1;
  }

  TempDir dir_;
  nodetest::TempTables tables_;
  nodetest::FakeFs fs_;
  std::shared_ptr<FileSystemEntry> entry_;
  std::string root_;
};

TEST_F(FsEntryTest, CreatesItsDirectoryPrivately) {
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(entry_->Type(), "fs");
  EXPECT_EQ(entry_->String(), "<FSEntry(data1 " + root_ + " t:1099511627776 r:10485760)>");
}

// The path table. Catches: the two modes swapped, the whole file's Name
// missing from its storage path, a path that is not cleaned.
TEST_F(FsEntryTest, PathTableOfBothModes) {
  auto seg = MakeFile(0);
  auto whole = MakeFile(1);
  whole.path = "docs/./2024/";
  const std::string pkg = root_ + "/" + seg.package_id;
  struct Case {
    const transfer::msg::FileInfo* file;
    std::string read, storage;
  } cases[] = {
      {&seg, pkg + "/" + seg.id, seg.package_id + "/" + seg.id},
      {&whole, pkg + "/docs/2024", whole.package_id + "/docs/2024/report.bin"},
  };
  for (const auto& c : cases) {
    auto r = entry_->PrepareReadPath(*c.file);
    ASSERT_TRUE(r.ok()) << nodetest::Describe(r);
    EXPECT_EQ(*r, c.read);
    auto s = entry_->BuildStoragePath(*c.file);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.storage);
    EXPECT_NE(::access(c.read.c_str(), F_OK), 0);  // reading creates nothing
    auto w = entry_->PrepareWritePath(*c.file);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w, c.read);
    struct stat st {};
    ASSERT_EQ(::stat(c.read.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  whole.path = "";
  EXPECT_EQ(*entry_->PrepareReadPath(whole), pkg);
  EXPECT_EQ(*entry_->BuildStoragePath(whole), whole.package_id + "/report.bin");
}

// Catches: request fields that climb out of the package directory (or name
// it, or another package) reaching the file system: 400/107, nothing made.
TEST_F(FsEntryTest, RequestFieldsStayInThePackageDirectory) {
  struct Case {
    int mode;
    const char* package_id;
    const char* id;
    const char* path;
    const char* name;
  } cases[] = {
      {0, "..", "5f0c", "", "n"},       {0, "", "5f0c", "", "n"},
      {0, "a/b", "5f0c", "", "n"},      {0, "pkg", "../other", "", "n"},
      {0, "pkg", "..", "", "n"},        {0, "pkg", "", "", "n"},
      {1, "pkg", "f", "../other", "n"}, {1, "pkg", "f", "../../etc", "n"},
      {1, "pkg", "f", "a/../..", "n"},  {1, "pkg", "f", "", "../n"},
      {1, "pkg", "f", "", ".."},        {1, "pkg", "f", "", ""},
      {1, "pkg", "f", "", "a/b"},       {1, ".", "f", "", "n"},
  };
  for (const auto& c : cases) {
    auto f = MakeFile(c.mode, c.id, c.package_id);
    f.path = c.path;
    f.name = c.name;
    const std::string label = std::string(c.package_id) + "|" + c.id + "|" + c.path + "|" + c.name;
    for (auto r : {entry_->PrepareReadPath(f), entry_->PrepareWritePath(f), entry_->BuildStoragePath(f)}) {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_TRUE(r.fault().Is(transfer::ErrInvalidParam)) << label;
      EXPECT_EQ(r.fault().AsError().http_code, 400) << label;
    }
  }
  EXPECT_TRUE(DirIsEmpty(root_).value_or(false));
}

// Catches: a path component longer than the file system allows, or a path
// thousands of levels deep, answered 500 with "mkdir <storage root>/...:
// File name too long" (the node's directory shown to clients) after the
// directories above it were made and left behind. Both are refused 400/107
// before anything is made.
TEST_F(FsEntryTest, UnmakeablePathsAreRefusedBeforeAnythingIsMade) {
  std::string deep;
  for (int i = 0; i < 2500; ++i) deep += "d/";
  const std::string cases[] = {"docs/" + std::string(300, 'x') + "/x", deep};
  for (const auto& path : cases) {
    auto f = MakeFile(1, "f", "pkg");
    f.path = path;
    for (auto r : {entry_->PrepareReadPath(f), entry_->PrepareWritePath(f), entry_->BuildStoragePath(f)}) {
      ASSERT_FALSE(r.ok()) << path.size();
      EXPECT_TRUE(r.fault().Is(transfer::ErrInvalidParam)) << r.fault().ToString();
      EXPECT_EQ(r.fault().ToString().find(root_), std::string::npos) << r.fault().ToString();
    }
  }
  EXPECT_TRUE(DirIsEmpty(root_).value_or(false));
}

// Catches: a failed creation leaving the directories it made, and its error
// naming the storage root.
TEST(MakeDirsBelow, FailureRemovesWhatItMadeAndNamesTheRelativePath) {
  TempDir dir;
  const std::string base = CleanPath(dir.File("root"));
  ASSERT_TRUE(MakeDirs(base + "/kept", 0700).ok());
  auto st = MakeDirsBelow(base, base + "/kept/a/b/" + std::string(300, 'x'), 0775);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir kept/a/b/" + std::string(300, 'x') + ": File name too long");
  struct stat sb {};
  EXPECT_EQ(::stat((base + "/kept/a").c_str(), &sb), -1) << "a directory made by the failed call stayed";
  EXPECT_EQ(::stat((base + "/kept").c_str(), &sb), 0) << "a directory that was there before went";

  ASSERT_TRUE(MakeDirsBelow(base, base + "/kept/a/b", 0775).ok());
  EXPECT_EQ(::stat((base + "/kept/a/b").c_str(), &sb), 0);
  ASSERT_TRUE(MakeDirsBelow(base, base + "/kept/a/b", 0775).ok()) << "an existing directory is fine";
}

// Catches: CanSave overflowing when the reserve exceeds the free bytes, or
// for a huge request, and the free bytes taken once instead of every call.
TEST_F(FsEntryTest, CanSaveKeepsTheReserve) {
  constexpr uint64_t MiB = 1 << 20;
  struct Case {
    uint64_t free, reserve, n;
    bool want;
  } cases[] = {
      {15 * MiB, 10 * MiB, 5 * MiB, true},
      {15 * MiB, 10 * MiB, 6 * MiB, false},
      {10 * MiB, 10 * MiB, 0, false},
      {5 * MiB, 10 * MiB, 1, false},
      {5 * MiB, 10 * MiB, UINT64_MAX - 2 * MiB, false},
      {UINT64_MAX, 10 * MiB, UINT64_MAX, false},
      {UINT64_MAX, 0, UINT64_MAX, true},
      {15 * MiB, 0, 15 * MiB, true},
  };
  for (const auto& c : cases) {
    *fs_.free = c.free;
    entry_->SetReserved(c.reserve);
    EXPECT_EQ(entry_->CanSave(c.n), c.want) << c.free << " " << c.reserve << " " << c.n;
    EXPECT_EQ(entry_->FreeSize(), c.free);
  }
  *fs_.fail = true;
  entry_->SetReserved(0);
  EXPECT_EQ(entry_->FreeSize(), 0u);
  EXPECT_FALSE(entry_->CanSave(0));
}

TEST_F(FsEntryTest, NoEntryWithoutFileSystem) {
  *fs_.fail = true;
  StorageContext ctx;
  ctx.stat = fs_.Stat();
  EXPECT_FALSE(FileSystemEntry::New("d", "nas", dir_.File("nas"), 0, ctx).ok());
  TempDir other;
  other.Write("blocker", "x");
  EXPECT_FALSE(FileSystemEntry::New("d", "fs", other.File("blocker/sub"), 0, StorageContext{}).ok());
}

StorageURL urlOf(const std::string& path) { return StorageURL{"fs", "z1", "n1", "data1", path}; }

// Catches: the package directory removed while other files remain (or when
// listing failed), the deletion row missing, and one per file.
TEST_F(FsEntryTest, RemoveFileThenEmptyPackageDirectory) {
  auto a = MakeFile(0, "aaaaaaaaaaaaaaaaaaaaaaaa");
  auto b = MakeFile(0, "bbbbbbbbbbbbbbbbbbbbbbbb");
  for (const auto* f : {&a, &b}) {
    auto w = entry_->PrepareWritePath(*f);
    ASSERT_TRUE(w.ok());
    dir_.Write("store/" + f->package_id + "/" + f->id + "/" + f->id + "-1", "data");
  }
  const std::string pkg = root_ + "/" + a.package_id;
  NODE_ASSERT_OK(entry_->RemoveFile(urlOf(*entry_->BuildStoragePath(a)), a));
  EXPECT_NE(::access((pkg + "/" + a.id).c_str(), F_OK), 0);
  EXPECT_EQ(::access(pkg.c_str(), F_OK), 0);  // b is still there
  EXPECT_EQ(deletions(), 1);
  NODE_ASSERT_OK(entry_->RemoveFile(urlOf(*entry_->BuildStoragePath(b)), b));
  EXPECT_NE(::access(pkg.c_str(), F_OK), 0);
  EXPECT_EQ(deletions(), 1);
  // Deleting again is no failure; the package directory stays absent.
  NODE_EXPECT_OK(entry_->RemoveFile(urlOf(*entry_->BuildStoragePath(b)), b));
}

// Catches: a storage URL whose file path is empty, climbs out, or names
// another package removing anything.
TEST_F(FsEntryTest, RemoveFileRefusesPathsOutsideThePackage) {
  auto f = MakeFile(0);
  ASSERT_TRUE(entry_->PrepareWritePath(f).ok());
  dir_.Write("store/other/keep", "x");
  dir_.Write("outside/keep", "x");
  for (const std::string& path :
       std::vector<std::string>{"", f.package_id, "other/keep", "../outside/keep", f.package_id + "/../other",
                                f.package_id + "/../../outside"}) {
    auto r = entry_->RemoveFile(urlOf(path), f);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.fault().Is(transfer::ErrInvalidParam)) << path;
  }
  EXPECT_EQ(::access(dir_.File("store/other/keep").c_str(), F_OK), 0);
  EXPECT_EQ(::access(dir_.File("outside/keep").c_str(), F_OK), 0);
  EXPECT_EQ(::access((root_ + "/" + f.package_id + "/" + f.id).c_str(), F_OK), 0);
  EXPECT_EQ(deletions(), 0);
}

// Catches: a package directory removed when it could not be listed.
TEST_F(FsEntryTest, UnlistablePackageDirectoryStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every directory";
  auto f = MakeFile(0);
  ASSERT_TRUE(entry_->PrepareWritePath(f).ok());
  const std::string pkg = root_ + "/" + f.package_id;
  ASSERT_EQ(::chmod(pkg.c_str(), 0300), 0);  // writable and searchable, not readable
  NODE_EXPECT_OK(entry_->RemoveFile(urlOf(f.package_id + "/" + f.id), f));
  EXPECT_EQ(::access(pkg.c_str(), F_OK), 0);
  ::chmod(pkg.c_str(), 0755);
}

}  // namespace
}  // namespace node::service::storage
