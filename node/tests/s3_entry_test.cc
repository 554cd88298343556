// Mounted-bucket entries over two plain directories standing in for the
// cache and the bucket mount.
#include "node/service/storage/s3_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "node/service/command.h"
#include "node/service/storage/paths.h"
#include "node_test_util.h"

namespace node::service::storage {
namespace {

using nodetest::MakeFile;
using testing_util::TempDir;

class S3EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    argv_file_ = dir_.File("rm-argv.txt");
    script_ = dir_.Write("rm.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + argv_file_ + "\necho >> " + argv_file_ + "\n");
    ASSERT_EQ(::chmod(script_.c_str(), 0755), 0);
    StorageContext ctx;
    ctx.tables = tables_.tables();
    ctx.stat = fs_.Stat();
    ctx.spawn = nodetest::InlineSpawner();
    ctx.runner = std::make_shared<SpawnRunner>();
    ctx.rm_script = script_;
    auto e = S3Entry::New("bucket1", dir_.File("mnt"), dir_.File("cache"), ctx);
    ASSERT_TRUE(e.ok()) << e.status().ToString();
    entry_ = *e;
    mnt_ = CleanPath(dir_.File("mnt"));
    cache_ = CleanPath(dir_.File("cache"));
  }
  int64_t rows(const std::string& resource_id) {
    auto n = models::S3CacheTable().Where("resource_id = ?", resource_id).Count(tables_.db());
    return n.ok() ? *n : -1;
  }
  static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
  std::string rev(const transfer::msg::FileInfo& f) const { return ReverseString(f.package_id); }

  TempDir dir_;
  nodetest::TempTables tables_;
  nodetest::FakeFs fs_;
  std::shared_ptr<S3Entry> entry_;
  std::string mnt_, cache_, script_, argv_file_;
};

TEST_F(S3EntryTest, PathTableAndText) {
  auto seg = MakeFile(0);
  auto whole = MakeFile(1);
  EXPECT_EQ(ReverseString("5f0c9a0b"), "b0a9c0f5");
  struct Case {
    const transfer::msg::FileInfo* file;
    std::string write, read, storage;
  } cases[] = {
      {&seg, cache_, mnt_ + "/" + rev(seg) + "/" + seg.id, rev(seg) + "/" + seg.id},
      {&whole, cache_ + "/" + whole.id, mnt_ + "/" + rev(whole) + "/docs/2024", rev(whole) + "/docs/2024/report.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*entry_->PrepareWritePath(*c.file), c.write);
    EXPECT_TRUE(exists(c.write));
    EXPECT_EQ(*entry_->PrepareReadPath(*c.file), c.read);
    EXPECT_EQ(*entry_->BuildStoragePath(*c.file), c.storage);
  }
  EXPECT_EQ(entry_->Type(), "s3");
  EXPECT_EQ(entry_->String(), "<S3Entry(bucket:'bucket1' mnt:'" + mnt_ + "' cache:'" + cache_ + "')>");
  auto bad = MakeFile(1, "../x");
  EXPECT_TRUE(entry_->PrepareWritePath(bad).fault().Is(transfer::ErrInvalidParam));
}

// Catches: the bucket's free space deciding (the cache is where uploads land).
TEST_F(S3EntryTest, CanSaveCountsTheCache) {
  nodetest::FakeFs cacheFs, mountFs;
  StorageContext ctx;
  ctx.tables = tables_.tables();
  ctx.stat = [&](const std::string& p) { return (p == cache_ ? cacheFs : mountFs).Stat()(p); };
  auto e = S3Entry::New("b", mnt_, cache_, ctx);
  ASSERT_TRUE(e.ok());
  *cacheFs.free = 100;
  *mountFs.free = 1ull << 40;
  EXPECT_TRUE((*e)->CanSave(100));
  EXPECT_FALSE((*e)->CanSave(101));
  EXPECT_EQ((*e)->FreeSize(), 1ull << 40);
  *cacheFs.free = 0;
  EXPECT_FALSE((*e)->CanSave(0));
}

// Catches: the last segment's size not taken from the rest of the file, and
// indexes outside the file given a size.
TEST_F(S3EntryTest, RecordsSegmentSizes) {
  auto f = MakeFile(0);  // 38 MiB, 10 x 4 MiB from number 1
  for (int n = 1; n <= 10; ++n) {
    NODE_ASSERT_OK(entry_->AddRecord(f, f.id + "-" + std::to_string(n)));
  }
  EXPECT_EQ(SegmentSize(f, 0), 4ull << 20);
  EXPECT_EQ(SegmentSize(f, 8), 4ull << 20);
  EXPECT_EQ(SegmentSize(f, 9), 2ull << 20);
  EXPECT_EQ(SegmentSize(f, 10), 0u);
  EXPECT_EQ(SegmentSize(f, -1), 0u);
  EXPECT_EQ(*entry_->CacheUsed(), 38ull << 20);
  // A second record of a segment changes nothing.
  NODE_ASSERT_OK(entry_->AddRecord(f, f.id + "-10"));
  EXPECT_EQ(*entry_->CacheUsed(), 38ull << 20);
  NODE_ASSERT_OK(entry_->DelRecord(f, f.id + "-10"));
  EXPECT_EQ(*entry_->CacheUsed(), 36ull << 20);
  auto whole = MakeFile(1, "cccccccccccccccccccccccc");
  NODE_ASSERT_OK(entry_->AddRecord(whole, whole.id + "-3"));
  EXPECT_EQ(rows(whole.id), 1);
  EXPECT_FALSE(entry_->AddRecord(f, "no-hyphen-here").ok());
}

TEST_F(S3EntryTest, FinishedSegmentMovesToTheBucket) {
  auto f = MakeFile(0);
  const std::string seg = f.id + "-2";
  ASSERT_TRUE(entry_->PrepareWritePath(f).ok());
  dir_.Write("cache/" + seg, "segment bytes");
  NODE_ASSERT_OK(entry_->AddRecord(f, seg));
  NODE_ASSERT_OK(entry_->SegmentUploadOK(seg, f));
  EXPECT_EQ(TempDir::Read(mnt_ + "/" + rev(f) + "/" + f.id + "/" + seg), "segment bytes");
  EXPECT_FALSE(exists(cache_ + "/" + seg));
  EXPECT_EQ(rows(seg), 0);
}

// Catches: a whole file copied before its last segment, copied twice, or its
// cache directory left behind.
TEST_F(S3EntryTest, WholeFileCopiedOnceAllMarkersExist) {
  auto f = MakeFile(1);
  f.num_segs = 3;
  ASSERT_TRUE(entry_->PrepareWritePath(f).ok());
  const std::string payload(3 * 1024 * 1024 + 17, 'w');  // more than one copy buffer
  dir_.Write("cache/" + f.id + "/" + f.name, payload);
  NODE_ASSERT_OK(entry_->AddRecord(f, f.id + "-1"));
  const std::string target = mnt_ + "/" + rev(f) + "/docs/2024/" + f.name;
  for (int n : {2, 3}) {
    NODE_ASSERT_OK(entry_->SegmentUploadOK(f.id + "-" + std::to_string(n), f));
    EXPECT_FALSE(exists(target)) << n;
    EXPECT_TRUE(exists(cache_ + "/" + f.id + "/." + std::to_string(n) + ".ok"));
  }
  NODE_ASSERT_OK(entry_->SegmentUploadOK(f.id + "-1", f));
  EXPECT_EQ(TempDir::Read(target), payload);
  EXPECT_FALSE(exists(cache_ + "/" + f.id));
  EXPECT_EQ(rows(f.id), 0);
}

// Catches: a failed copy (the bucket refuses the write) removing the cache
// copy or its row, or reported as success.
TEST_F(S3EntryTest, FailedCopyLeavesTheCache) {
  auto f = MakeFile(0);
  const std::string seg = f.id + "-1";
  dir_.Write("cache/" + seg, "data");
  NODE_ASSERT_OK(entry_->AddRecord(f, seg));
  // A directory where the target file should go makes the open fail.
  ASSERT_EQ(MakeDirs(mnt_ + "/" + rev(f) + "/" + f.id + "/" + seg, 0755).ok(), true);
  auto r = entry_->SegmentUploadOK(seg, f);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(exists(cache_ + "/" + seg));
  EXPECT_EQ(rows(seg), 1);
}

// Catches: the deletion script run with more than one argument, through a
// shell, or for a file id that is not plain letters and digits.
TEST_F(S3EntryTest, RemoveSegmentedFileRunsTheScript) {
  auto f = MakeFile(0);
  ASSERT_TRUE(MakeDirs(mnt_ + "/" + rev(f) + "/" + f.id, 0755).ok());
  dir_.Write("mnt/" + rev(f) + "/" + f.id + "/" + f.id + "-1", "x");
  StorageURL url{"s3", "z", "n", "bucket1", *entry_->BuildStoragePath(f)};
  NODE_ASSERT_OK(entry_->RemoveFile(url, f));
  EXPECT_EQ(TempDir::Read(argv_file_), cache_ + "/" + f.id + "-*|\n");
  EXPECT_FALSE(exists(mnt_ + "/" + rev(f)));  // the package's bucket directory went with its last file
  auto d = models::DeletionTable().Find().All(tables_.db());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].resource_id, f.package_id);
  EXPECT_EQ((*d)[0].resource_type, "pkg");

  // An id with other characters: no script run, the bucket copy still goes.
  auto odd = MakeFile(0, "abc_def");
  dir_.Write("mnt/" + rev(odd) + "/abc_def/abc_def-1", "x");
  dir_.Write("mnt/" + rev(odd) + "/keep/other-1", "x");
  NODE_ASSERT_OK(entry_->RemoveFile({"s3", "z", "n", "bucket1", rev(odd) + "/abc_def"}, odd));
  EXPECT_EQ(TempDir::Read(argv_file_), cache_ + "/" + f.id + "-*|\n");
  EXPECT_FALSE(exists(mnt_ + "/" + rev(odd) + "/abc_def"));
  EXPECT_TRUE(exists(mnt_ + "/" + rev(odd) + "/keep/other-1"));
}

TEST_F(S3EntryTest, RemoveWholeFileAndRefusals) {
  auto f = MakeFile(1);
  ASSERT_TRUE(entry_->PrepareWritePath(f).ok());
  dir_.Write("cache/" + f.id + "/" + f.name, "partial");
  dir_.Write("mnt/" + rev(f) + "/docs/2024/" + f.name, "whole");
  dir_.Write("mnt/elsewhere/keep", "x");
  for (const std::string& path :
       std::vector<std::string>{"", rev(f), "elsewhere/keep", rev(f) + "/../elsewhere", "../x"}) {
    auto r = entry_->RemoveFile({"s3", "z", "n", "bucket1", path}, f);
    EXPECT_TRUE(!r.ok() && r.fault().Is(transfer::ErrInvalidParam)) << path;
  }
  EXPECT_TRUE(exists(cache_ + "/" + f.id + "/" + f.name));
  NODE_ASSERT_OK(entry_->RemoveFile({"s3", "z", "n", "bucket1", *entry_->BuildStoragePath(f)}, f));
  EXPECT_FALSE(exists(cache_ + "/" + f.id));
  EXPECT_FALSE(exists(mnt_ + "/" + rev(f) + "/docs/2024/" + f.name));
  EXPECT_TRUE(exists(mnt_ + "/" + rev(f) + "/docs"));  // not empty: the package directory stays
  EXPECT_TRUE(exists(mnt_ + "/elsewhere/keep"));
  EXPECT_EQ(TempDir::Read(argv_file_), "");
}

}  // namespace
}  // namespace node::service::storage
