// Node choice's pure parts: storage URLs, segment ids, the cache estimate,
// storage-registry labels and the node orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "zone/service/node_sorter.h"
#include "zone/service/scheduler.h"
#include "zone/service/storage_manage.h"
#include "zone/service/storage_url.h"

namespace zone::service {
namespace {

// Catches a parser that takes the wrong path parts for node and storage,
// refuses the empty path after the storage name, or accepts a URL without
// node id or storage name.
TEST(ZoneStorageUrlTest, Parse) {
  struct Case {
    std::string text;
    bool ok;
    std::string type, zone, node, storage, path;
  };
  const std::vector<Case> cases = {
      {"fs://z1/n1/disk1/pkg/file", true, "fs", "z1", "n1", "disk1", "pkg/file"},
      {"s3://z1/n1/bucketA/a/b/c", true, "s3", "z1", "n1", "bucketA", "a/b/c"},
      {"nas://z1/n1/share/", true, "nas", "z1", "n1", "share", ""},
      {"ftp://z1/n1/x/y", true, "ftp", "z1", "n1", "x", "y"},  // the type is the caller's to check
      {"fs://z1/n1/disk1", false, "", "", "", "", ""},         // no path part after the storage
      {"fs://z1/n1", false, "", "", "", "", ""},
      {"fs://z1", false, "", "", "", "", ""},
      {"", false, "", "", "", "", ""},
      {"z1/n1/disk1/x", false, "", "", "", "", ""},    // no scheme
      {"1fs://z/n/d/x", false, "", "", "", "", ""},    // a scheme starts with a letter
      {"fs://z/n/d/x\ny", false, "", "", "", "", ""},  // control character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseStorageURL(c.text);
    ASSERT_EQ(u.ok(), c.ok) << (u.ok() ? "" : u.status().message());
    if (!c.ok) continue;
    EXPECT_EQ(u->type, c.type);
    EXPECT_EQ(u->zone_id, c.zone);
    EXPECT_EQ(u->node_id, c.node);
    EXPECT_EQ(u->storage_name, c.storage);
    EXPECT_EQ(u->path, c.path);
  }
  EXPECT_EQ(ParseStorageURL("fs://z1/n1/disk1").status().message(), "Invalid Storage URL");
}

// Catches an index off by the start number, a segment of another file
// accepted, or a malformed number read as 0.
TEST(ZoneStorageUrlTest, SegmentIndex) {
  const std::string file = "5f1e0c2a9b3d4e5f6a7b8c9d";
  struct Case {
    std::string seg;
    int64_t start;
    std::optional<int64_t> index;
    std::string error;
  };
  const std::vector<Case> cases = {
      {file + "-3", 1, 2, ""},
      {file + "-1", 1, 0, ""},
      {file + "-0", 0, 0, ""},
      {file + "-10", 1, 9, ""},
      {file, 1, std::nullopt, "Invalid seg id: " + file},
      {file + "-1-2", 1, std::nullopt, "Invalid seg id: " + file + "-1-2"},
      {"otherfile-3", 1, std::nullopt, "Segs otherfile-3 does not belong to file " + file},
      {file + "-x", 1, std::nullopt, ""},
      {file + "-", 1, std::nullopt, ""},
      {file + "-3 ", 1, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seg);
    auto k = GetSegmentIndex(c.seg, file, c.start);
    ASSERT_EQ(k.ok(), c.index.has_value());
    if (c.index) {
      EXPECT_EQ(*k, *c.index);
    } else if (!c.error.empty()) {
      EXPECT_EQ(k.status().message(), c.error);
    }
  }
}

// Catches a wrong last-segment size, more than two segments counted, or a
// fault on a request without segments.
TEST(ZoneUploadSchedulerTest, CacheEstimate) {
  transfer::msg::UploadReq req;
  req.file.emplace();
  req.file->id = "f";
  req.file->num_segs = 10;
  req.file->seg_avg_size = 100;
  req.file->size = 950;
  req.file->seg_start_no = 1;
  struct Case {
    std::vector<std::string> segs;
    uint64_t estimate;
  };
  const std::vector<Case> cases = {
      {{"f-1", "f-2", "f-10"}, 200},  // 100, 100, 50: first + the larger of first and last
      {{"f-10"}, 50},
      {{"f-9", "f-10"}, 150},
      {{"f-10", "f-3", "f-2"}, 150},  // 50 first, the last (100) larger: 50 + 100
      {{"f-1", "g-2", "f-10"}, 200},  // another file's segment counts 0
      {{"f-11"}, 0},                  // beyond the last segment
      {{"x-1", "f-2"}, 100},
      {{}, 0},
  };
  for (const auto& c : cases) {
    req.segments = c.segs;
    EXPECT_EQ(UploadScheduler::EstimateCacheSize(req), c.estimate) << ::testing::PrintToString(c.segs);
  }
  req.segments.reset();
  EXPECT_EQ(UploadScheduler::EstimateCacheSize(req), 0u);
  req.file.reset();
  req.segments = std::vector<std::string>{"f-1"};
  EXPECT_EQ(UploadScheduler::EstimateCacheSize(req), 0u);
}

// Catches a member with two "@" (or none) taken apart, which would let a
// storage name with "@" be found under another node.
TEST(ZoneStorageManageTest, SplitLabel) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitLabel("disk1@n1"), P("disk1", "n1"));
  EXPECT_EQ(SplitLabel("@n1"), P("", "n1"));
  EXPECT_EQ(SplitLabel("a@b@n1"), P());
  EXPECT_EQ(SplitLabel("disk1"), P());
}

NodeRecord node(const std::string& id, int priority, std::optional<uint64_t> rx = std::nullopt, int64_t times = 0) {
  NodeRecord n;
  n.row.id = id;
  n.row.priority = priority;
  if (rx) {
    n.info.emplace();
    n.info->rx_bandwidth_usage = *rx;
    n.info->tx_bandwidth_usage = *rx;
  }
  n.upload_schedule_times = times;
  n.download_schedule_times = times;
  return n;
}

std::vector<std::string> ids(const std::vector<NodeRecord>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.id());
  return out;
}

// Catches the priority order reversed, the load key comparing a missing
// report as 0 (so a node without a report would always go first), and the
// schedule counts compared whole instead of modulo 10.
TEST(ZoneNodeSorterTest, Orders) {
  std::vector<NodeRecord> nodes = {node("p2", 2), node("p0", 0), node("p1", 1)};
  SortNode4Upload(nodes);
  EXPECT_EQ(ids(nodes), (std::vector<std::string>{"p0", "p1", "p2"}));

  nodes = {node("busy", 0, 50), node("idle", 0, 10), node("neg", -1, 90)};
  SortNode4Upload(nodes);
  EXPECT_EQ(ids(nodes), (std::vector<std::string>{"neg", "idle", "busy"}));
  nodes = {node("busy", 0, 50), node("idle", 0, 10)};
  SortNode4Download(nodes);
  EXPECT_EQ(ids(nodes), (std::vector<std::string>{"idle", "busy"}));

  // Without a report the second key says nothing either way.
  EXPECT_FALSE(ByRxBandwidthUsage(node("a", 0, 10), node("b", 0)));
  EXPECT_FALSE(ByRxBandwidthUsage(node("b", 0), node("a", 0, 10)));
  // Third key: 13 % 10 = 3 sorts after 21 % 10 = 1; the remainder keeps
  // the dividend's sign, so -3 sorts first.
  nodes = {node("t13", 0, std::nullopt, 13), node("t21", 0, std::nullopt, 21), node("tm3", 0, std::nullopt, -3)};
  SortNode4Upload(nodes);
  EXPECT_EQ(ids(nodes), (std::vector<std::string>{"tm3", "t21", "t13"}));
}

// Catches a sort that leaves its bounds or loses nodes when the keys are
// no strict weak ordering (reports missing on some nodes): every node is
// still there, once, and priority still decides first.
TEST(ZoneNodeSorterTest, InconsistentKeysStayInBounds) {
  std::vector<NodeRecord> nodes;
  for (int i = 0; i < 200; ++i) {
    std::optional<uint64_t> rx;
    if (i % 3 != 0) rx = static_cast<uint64_t>((i * 37) % 11);
    nodes.push_back(node("n" + std::to_string(i), i % 4, rx, i));
  }
  SortNode4Upload(nodes);
  ASSERT_EQ(nodes.size(), 200u);
  auto names = ids(nodes);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end(),
                             [](const NodeRecord& a, const NodeRecord& b) { return a.row.priority < b.row.priority; }));
}

}  // namespace
}  // namespace zone::service
