// Storage URLs, segment ids and the path cleaning beneath the entries.
#include "node/service/storage/storage_url.h"

#include <gtest/gtest.h>

#include "node/service/storage/paths.h"

namespace node::service::storage {
namespace {

TEST(StorageUrlTest, ParseSplitsIntoFourParts) {
  struct Case {
    const char* url;
    const char* zone;
    const char* node;
    const char* entry;
    const char* path;
  } cases[] = {
      {"fs://z1/n1/data1/pkg/file", "z1", "n1", "data1", "pkg/file"},
      {"s3://z1/n1/b/a/b/c", "z1", "n1", "b", "a/b/c"},
      {"nas://z1/n1/d/", "z1", "n1", "d", ""},
      {"fs://z1/n1/d/a%20b/c%2Fd", "z1", "n1", "d", "a b/c/d"},
      {"fs://z1/n1/d/p/f?x=1#frag", "z1", "n1", "d", "p/f"},
  };
  for (const auto& c : cases) {
    auto u = ParseStorageURL(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.status().ToString();
    EXPECT_EQ(u->zone_id, c.zone) << c.url;
    EXPECT_EQ(u->node_id, c.node) << c.url;
    EXPECT_EQ(u->storage_name, c.entry) << c.url;
    EXPECT_EQ(u->file_path, c.path) << c.url;
  }
}

// Catches: a URL that ends after the entry name taken as a file path, and
// texts that are no URL passed on.
TEST(StorageUrlTest, ParseRefusals) {
  for (const char* bad :
       {"fs://z1/n1/data1", "fs://z1/n1", "fs://z1", "fs://z1/", "plain/text/a/b", "", "://z/n/d/p"}) {
    auto u = ParseStorageURL(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_EQ(u.status().message(), kInvalidStorageUrl) << bad;
  }
  for (const char* bad : {"fs://z1/n1/d/a%zz", "fs://z1/n1/d/a%2", "fs://z1/n1/d/a\nb"}) {
    EXPECT_FALSE(ParseStorageURL(bad).ok()) << bad;
  }
}

TEST(StorageUrlTest, FormatAndParseRoundTrip) {
  std::string url = FormatStorageURL("fs", "zone-1", "node-1", "data1", "66aa/5f0c");
  EXPECT_EQ(url, "fs://zone-1/node-1/data1/66aa/5f0c");
  auto u = ParseStorageURL(url);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->file_path, "66aa/5f0c");
}

// Catches: the index not offset by the file's start number, and ids with
// more or fewer than one hyphen or a non-decimal number accepted.
TEST(StorageUrlTest, SegmentIndex) {
  transfer::msg::FileInfo f;
  f.seg_start_no = 1;
  struct Case {
    const char* id;
    int64_t want;
  } ok[] = {{"5f0c-3", 2}, {"5f0c-1", 0}, {"5f0c-0", -1}, {"5f0c-+4", 3}};
  for (const auto& c : ok) {
    auto i = GetSegmentIndex(c.id, f);
    ASSERT_TRUE(i.ok()) << c.id;
    EXPECT_EQ(*i, c.want) << c.id;
  }
  EXPECT_EQ(GetSegmentIndex("5f0c3", f).status().message(), "Invalid seg id: 5f0c3");
  EXPECT_EQ(GetSegmentIndex("a-b-3", f).status().message(), "Invalid seg id: a-b-3");
  for (const char* bad : {"5f0c-", "5f0c-x", "5f0c-3x", "5f0c-0x10"}) {
    EXPECT_FALSE(GetSegmentIndex(bad, f).ok()) << bad;
  }
}

TEST(PathsTest, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},           {"/", "/"},
               {"a/b/../c", "a/c"}, {"/a//b/./c/", "/a/b/c"},
               {"/../a", "/a"},     {"../../a", "../../a"},
               {"a/..", "."},       {"/a/b/../../..", "/"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// Catches: a prefix test without the separator ("/data1x" inside "/data1"),
// and ".." climbing out after cleaning.
TEST(PathsTest, JoinInside) {
  struct Case {
    const char* rel;
    bool allow_base;
    const char* want;  // null: refused
  } cases[] = {
      {"a/b", false, "/srv/d/a/b"},
      {"a/../b", false, "/srv/d/b"},
      {"", false, nullptr},
      {"", true, "/srv/d"},
      {".", true, "/srv/d"},
      {"..", true, nullptr},
      {"../d2/x", false, nullptr},
      {"../dx", false, nullptr},
      {"a/../../d/x", false, "/srv/d/x"},
      {"/etc/passwd", false, "/srv/d/etc/passwd"},
  };
  for (const auto& c : cases) {
    auto r = JoinInside("/srv/d", c.rel, c.allow_base);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.ok()) << c.rel;
    } else {
      ASSERT_TRUE(r.ok()) << c.rel << ": " << r.status().ToString();
      EXPECT_EQ(*r, c.want) << c.rel;
    }
  }
  EXPECT_FALSE(JoinInside("/srv/d", std::string("a\0b", 3), false).ok());
}

}  // namespace
}  // namespace node::service::storage
