// The storage manager: rotating first fit, the entry of each upload path,
// and file deletion by storage URL.
#include "node/service/storage/storage_mng.h"

#include <atomic>

#include <gtest/gtest.h>

#include "node_test_util.h"

namespace node::service::storage {
namespace {

// An entry whose free space the test sets; it records removals.
class FakeEntry final : public StorageEntry {
 public:
  FakeEntry(std::string name, uint64_t free) : free_(free), name_(std::move(name)) {}
  transfer::Outcome<std::string> BuildStoragePath(const transfer::msg::FileInfo& f) const override {
    return f.package_id + "/" + f.id;
  }
  bool CanSave(uint64_t size) const override { return free_ > 0 && free_ >= size + reserve_; }
  uint64_t FreeSize() const override { return free_; }
  const std::string& Name() const override { return name_; }
  transfer::Outcome<std::string> PrepareReadPath(const transfer::msg::FileInfo&) const override {
    return std::string("/r");
  }
  transfer::Outcome<std::string> PrepareWritePath(const transfer::msg::FileInfo&) const override {
    return std::string("/w");
  }
  transfer::Outcome<> RemoveFile(const StorageURL& url, const transfer::msg::FileInfo&) override {
    removed.push_back(url.file_path);
    return {};
  }
  uint64_t TotalSize() const override { return 1000; }
  const std::string& Type() const override { return type_; }
  std::string String() const override { return "<Fake(" + name_ + ")>"; }

  std::atomic<uint64_t> free_;
  uint64_t reserve_ = 0;  // bytes CanSave keeps free (FreeSize ignores it)
  std::vector<std::string> removed;

 private:
  std::string name_;
  std::string type_ = "fs";
};

class StorageMngTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEntry> add(const std::string& name, uint64_t free) {
    auto e = std::make_shared<FakeEntry>(name, free);
    mng_.AddEntry(e);
    return e;
  }
  transfer::msg::UploadReq upload(uint64_t size, std::string url = "", std::string name = "") {
    transfer::msg::UploadReq r;
    r.size = size;
    r.file = nodetest::MakeFile(0);
    r.file->storage = std::move(url);
    r.storage_name = std::move(name);
    return r;
  }
  StorageManage mng_;
};

// Catches: the search starting at the first entry every time (so full
// entries are tried first forever) or moving off an entry that still fits.
TEST_F(StorageMngTest, FirstFitRotatesAndStays) {
  auto a = add("A", 0);
  auto b = add("B", 100);
  EXPECT_EQ(mng_.FindEntry(10), b);
  a->free_ = 100;
  EXPECT_EQ(mng_.FindEntry(10), b);  // B still fits: the search starts at B
  b->free_ = 0;
  EXPECT_EQ(mng_.FindEntry(10), a);
  a->free_ = 0;
  EXPECT_EQ(mng_.FindEntry(10), nullptr);
  a->free_ = 5;
  EXPECT_EQ(mng_.FindEntry(10), nullptr);
  EXPECT_EQ(mng_.GetEntry("B"), b);
  EXPECT_EQ(mng_.GetEntry("b"), nullptr);
}

TEST_F(StorageMngTest, EmptyManagerFindsNothing) {
  EXPECT_TRUE(mng_.Empty());
  EXPECT_EQ(mng_.FindEntry(0), nullptr);
  auto r = mng_.ChooseUploadEntry(upload(1));
  EXPECT_TRUE(r.fault().Is(transfer::ErrNoStorage));
}

// The upload paths. Catches: the storage URL's entry passed over for
// another one with room, or judged by its free bytes without the reserve
// (the bucket entry by its mount instead of its cache); a named entry taken
// without any room check; the wrong errors.
TEST_F(StorageMngTest, UploadEntryOfEachPath) {
  auto a = add("A", 50);
  auto b = add("B", 1000);
  a->reserve_ = 20;
  struct Case {
    const char* what;
    uint64_t size;
    std::string url, name;
    std::shared_ptr<FakeEntry> want;
    const transfer::Error* err;
  } cases[] = {
      {"url entry: the reserve holds", 40, "fs://z/n/A/p/f", "", nullptr, &transfer::ErrNoStorage},
      {"url entry: room beyond the reserve", 30, "fs://z/n/A/p/f", "", a, nullptr},
      {"url entry full, other has room", 60, "fs://z/n/A/p/f", "", nullptr, &transfer::ErrNoStorage},
      {"url entry missing", 1, "fs://z/n/C/p/f", "", nullptr, &transfer::ErrStorageNotFound},
      {"named entry with room", 30, "", "A", a, nullptr},
      {"named entry: the reserve holds", 40, "", "A", nullptr, &transfer::ErrNoStorage},
      {"named entry full, other has room", 60, "", "A", nullptr, &transfer::ErrNoStorage},
      {"named entry missing: first fit", 60, "", "C", b, nullptr},
      {"nothing fits", 5000, "", "", nullptr, &transfer::ErrNoStorage},
  };
  for (const auto& c : cases) {
    auto r = mng_.ChooseUploadEntry(upload(c.size, c.url, c.name));
    if (c.err == nullptr) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << nodetest::Describe(r);
      EXPECT_EQ(*r, c.want) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_TRUE(r.fault().Is(*c.err)) << c.what << ": " << r.fault().ToString();
    }
  }
  auto bad = mng_.ChooseUploadEntry(upload(1, "fs://z/n/A"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.fault().AsError().reason, "invalid storage url");
}

TEST_F(StorageMngTest, DeleteFileByStorageUrl) {
  auto a = add("A", 50);
  auto f = nodetest::MakeFile(0);
  f.storage = "";
  NODE_EXPECT_OK(mng_.DeleteFile(f));
  f.storage = "fs://z/n/A/pkg/file";
  NODE_EXPECT_OK(mng_.DeleteFile(f));
  EXPECT_EQ(a->removed, (std::vector<std::string>{"pkg/file"}));
  f.storage = "fs://z/n/Z/pkg/file";
  auto missing = mng_.DeleteFile(f);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.fault().AsError().reason, "not found storage entry");
  f.storage = "fs://z";
  EXPECT_FALSE(mng_.DeleteFile(f).ok());
  auto url = mng_.FindEntryByUrl("fs://z/n/Z/x");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, nullptr);
}

}  // namespace
}  // namespace node::service::storage
