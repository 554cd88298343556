// The external scheduler's node and bucket choice and the records its
// adapter writes, on the test MariaDB and Redis with a stepped clock.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_schedule/tests/sched_fixture.h"

namespace node_schedule::testing {
namespace {

using nlohmann::json;
using transfer::msg::TaskState;

// Seeds one running task record as the adapter writes it.
void seedTask(platform::redis::Pool& redis, const std::string& node, const std::string& task, int64_t rx, int64_t at) {
  json j{{"type", 1}, {"rx_band_width", rx}, {"tx_band_width", 0}, {"update_at", at}};
  ASSERT_TRUE(redis.HSet("ns_nti__" + node, task, j.dump()).ok());
}

TaskState running(const std::string& task, const std::string& seg, uint64_t bitrate, int op = 1) {
  TaskState s;
  s.task_id = task;
  s.segment_id = seg;
  s.state = 1;
  s.bitrate = bitrate;
  s.operation = op;
  s.storage_name = "bk1";
  return s;
}

// Catches the bandwidth limit read in the wrong unit, the tasks' rates not
// subtracted, or the list walked newest first: the older node has exactly
// 0 left, so the newer one is chosen; with the bucket of fewest tasks.
TEST_F(NodeScheduleTest, BandwidthExamplePicksTheNewerNode) {
  Build();
  AddNode("old", 100, 100, "2024-01-01 00:00:00");
  AddNode("new", 100, 100, "2024-01-02 00:00:00");
  AddBucket("b1");
  SetNodeInfo("old", 0, 1000000, now_);
  SetNodeInfo("new", 0, 1000000, now_);
  seedTask(redis(), "old", "t1", 51200, now_);
  seedTask(redis(), "old", "t2", 51200, now_);
  auto c = sched().GetNode(1024, 0, {}, {}, 1);
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.node_id, "new");
  EXPECT_EQ(c.bucket_id, "b1");
  // Exactly the room left still fits; skipping a node passes it over.
  c = sched().GetNode(0, 0, {}, {}, 1);
  EXPECT_EQ(c.node_id, "old");
  c = sched().GetNode(0, 0, {"old"}, {}, 1);
  EXPECT_EQ(c.node_id, "new");
  // Downloads count the transmit side, where the old node is idle.
  c = sched().GetNode(1024, 0, {}, {}, 2);
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.node_id, "old");
  EXPECT_EQ(c.bucket_id, "");
  // The node list is cached under ns_ndl_.
  auto cached = redis().Get("ns_ndl_");
  ASSERT_TRUE(cached.ok() && *cached);
  EXPECT_EQ(json::parse(**cached)["node_list"][0]["node_id"], "old");
}

// Catches an upload placed on a node whose cache nobody reported, or whose
// cache has no room for the request.
TEST_F(NodeScheduleTest, UploadNeedsACacheReport) {
  Build();
  AddNode("n1", 100, 100, "2024-01-01 00:00:00");
  AddNode("n2", 100, 100, "2024-01-02 00:00:00");
  AddBucket("b1");
  EXPECT_FALSE(sched().GetNode(0, 0, {}, {}, 1).found);
  EXPECT_EQ(lines_->Count("没有取到node的cache状态。node："), 2u);
  SetNodeInfo("n1", 900, 1000, now_);
  SetNodeInfo("n2", 0, 1000, now_);
  EXPECT_EQ(sched().GetNode(0, 99, {}, {}, 1).node_id, "n1");  // 99 < 1000 - 900
  EXPECT_EQ(sched().GetNode(0, 99, {}, {}, 1).bucket_id, "b1");
  EXPECT_EQ(sched().GetNode(0, 100, {}, {}, 1).node_id, "n2");  // no longer below
  EXPECT_FALSE(sched().GetNode(0, 1000, {}, {}, 1).found);
}

// Catches the bucket with most tasks chosen, ties not going to the first
// listed, unusable buckets offered, and a download reading the bucket
// table it does not need.
TEST_F(NodeScheduleTest, BucketWithFewestTasks) {
  Build();
  AddNode("n1", 100, 100, "2024-01-01 00:00:00");
  SetNodeInfo("n1", 0, 1000, now_);
  AddBucket("b1");
  AddBucket("b2");
  AddBucket("off", false);
  for (const char* t : {"x", "y", "z"}) ASSERT_TRUE(redis().HSet("ns_bui__b1", t, "{}").ok());
  ASSERT_TRUE(redis().HSet("ns_bui__b2", "w", "{}").ok());
  EXPECT_EQ(sched().GetNode(0, 0, {}, {}, 1).bucket_id, "b2");
  ASSERT_TRUE(redis().HSet("ns_bui__b2", "v", "{}").ok());
  ASSERT_TRUE(redis().HSet("ns_bui__b2", "u", "{}").ok());
  EXPECT_EQ(sched().GetNode(0, 0, {}, {}, 1).bucket_id, "b1");  // 3 and 3: the first listed
  EXPECT_EQ(sched().GetNode(0, 0, {}, {"b1"}, 1).bucket_id, "b2");

  ASSERT_TRUE(db().Exec("DROP TABLE `bucket`").ok());
  ASSERT_TRUE(redis().Del("ns_bul_").ok());
  EXPECT_FALSE(sched().GetNode(0, 0, {}, {}, 1).found);
  auto d = sched().GetNode(0, 0, {}, {}, 2);
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.node_id, "n1");
}

// Catches the later of a task's two segment states replacing the earlier
// in its record (its rate must be their sum), records written under the
// wrong node or bucket, an end that leaves them, and the monitor and cache
// records not kept.
TEST_F(NodeScheduleTest, RunningStatesWriteRecordsAndAnEndRemovesThem) {
  Build();
  ExschdTaskWatcher tasks(sched_);
  tasks.OnTasksRunning("N", {running("T", "T-1", 20480u * 1024), running("T", "T-2", 10240u * 1024),
                             running("D", "D-1", 2048u * 1024, 2)});
  auto nti = Hash("ns_nti__N");
  ASSERT_EQ(nti.size(), 2u);
  std::map<std::string, json> by_task;
  for (const auto& [task, text] : nti) by_task[task] = json::parse(text);
  EXPECT_EQ(by_task["T"]["rx_band_width"], 30720);
  EXPECT_EQ(by_task["T"]["tx_band_width"], 0);
  EXPECT_EQ(by_task["T"]["type"], 1);
  EXPECT_EQ(by_task["T"]["update_at"], kT0);
  EXPECT_EQ(by_task["D"]["tx_band_width"], 2048);
  EXPECT_EQ(Hash("ns_bui__bk1").size(), 2u);
  auto monitor = Hash("ns_ndm__N");
  ASSERT_EQ(monitor.size(), 2u);
  auto ttl = redis().Command({"TTL", "ns_nti__N"});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GT(ttl->integer(), 29 * 24 * 3600);
  auto info = GetNodeInfo("N");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->update_at_4_task, kT0);

  TaskState end;
  end.task_id = "T";
  end.state = 2;
  end.storage_name = "bk1";
  tasks.OnTaskEnd("N", end);
  nti = Hash("ns_nti__N");
  ASSERT_EQ(nti.size(), 1u);
  EXPECT_EQ(nti[0].first, "D");
  EXPECT_EQ(Hash("ns_bui__bk1").size(), 1u);
}

zone::service::NodeRecord nodeWith(const std::string& id, std::vector<zone::msg::StorageInfo> storages) {
  zone::service::NodeRecord n;
  n.row.id = id;
  n.info.emplace();
  n.info->storages = std::move(storages);
  return n;
}

// Catches cache figures passed in bytes instead of kilobytes, a keepalive
// without an s3 storage writing a record, the alert mark not cleared, and
// online or offline events that keep a node's old records.
TEST_F(NodeScheduleTest, NodeEventsRefreshAndClear) {
  Build();
  ExschdNodeWatcher nodes(sched_);
  nodes.OnNodeKeepalive(nodeWith("N", {{"fs", "disk1", 1, 1, 0, 0}}));
  EXPECT_FALSE(GetNodeInfo("N"));
  ASSERT_TRUE(
      redis()
          .Set(
              "ns_ndi__N",
              R"({"cache_size":1,"all_size":2,"update_at_4_cache":3,"update_at_4_task":44,"is_alerted":1,"node_id":"N"})")
          .ok());
  nodes.OnNodeKeepalive(nodeWith("N", {{"fs", "disk1", 1, 1, 0, 0}, {"s3", "bk1", 0, 0, 8 << 20, 3 << 20}}));
  auto info = GetNodeInfo("N");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cache_size, 3 * 1024);
  EXPECT_EQ(info->all_size, 8 * 1024);
  EXPECT_EQ(info->update_at_4_cache, kT0);
  EXPECT_EQ(info->update_at_4_task, 44);
  EXPECT_EQ(info->is_alerted, 0);
  auto mc = redis().Get("ns_ndmc_N");
  ASSERT_TRUE(mc.ok() && *mc);
  EXPECT_EQ(json::parse(**mc)["cnt"], 1);

  AddNode("N", 1, 1, "2024-01-01 00:00:00");
  ASSERT_TRUE(sched().GetNodeList().ok());
  seedTask(redis(), "N", "t", 1, now_);
  ASSERT_TRUE(redis().HSet("ns_ndm__N", "t", "{}").ok());
  for (bool online : {true, false}) {
    SCOPED_TRACE(online);
    if (online) {
      nodes.OnNodeOnline(nodeWith("N", {}));
    } else {
      SetNodeInfo("N", 1, 2, 3);
      ASSERT_TRUE(sched().GetNodeList().ok());
      nodes.OnNodeOffline(nodeWith("N", {}));
    }
    for (const char* key : {"ns_ndl_", "ns_ndi__N", "ns_ndm__N", "ns_ndmc_N", "ns_nti__N"}) {
      auto e = redis().Exists(key);
      ASSERT_TRUE(e.ok());
      EXPECT_FALSE(*e) << key;
    }
  }
}

// Catches task records kept past 60 s without a refresh (or dropped at
// exactly 60 s), and a failed list read that ends the stale-record timer
// for good instead of trying again at its next period.
TEST_F(NodeScheduleTest, StaleRecordsGoAndTheTimerSurvivesAFailedRead) {
  Build();
  AddNode("N", 100, 100, "2024-01-01 00:00:00");
  AddBucket("bk1");
  ExschdTaskWatcher tasks(sched_);
  tasks.OnTasksRunning("N", {running("old", "old-1", 1024)});
  now_ += 30;
  tasks.OnTasksRunning("N", {running("fresh", "fresh-1", 1024)});
  now_ += 30;  // "old" is exactly 60 s old
  ASSERT_TRUE(sched().RemoveInvalidTasks().ok());
  EXPECT_EQ(Hash("ns_nti__N").size(), 2u);
  now_ += 1;
  ASSERT_TRUE(sched().RemoveInvalidTasks().ok());
  auto left = Hash("ns_nti__N");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "fresh");
  ASSERT_EQ(Hash("ns_bui__bk1").size(), 1u);

  // The timer over a node table it cannot read.
  sched_->Stop();
  sched_.reset();
  ASSERT_TRUE(db().Exec("RENAME TABLE `node` TO `node_away`").ok());
  ASSERT_TRUE(redis().Del("ns_ndl_").ok());
  Build([](Profile&, Options& o) {
    o.start_timers = true;
    o.stale_period = std::chrono::milliseconds(50);
    o.alert_period = std::chrono::hours(1);
  });
  now_ += 120;
  for (int i = 0; i < 2000 && lines_->Count("remove invalid tasks: node list") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(lines_->Count("remove invalid tasks: node list"), 2u);
  EXPECT_EQ(Hash("ns_nti__N").size(), 1u);
  ASSERT_TRUE(db().Exec("RENAME TABLE `node_away` TO `node`").ok());
  // Node records are dropped before bucket records: wait for both.
  for (int i = 0; i < 2000 && !(Hash("ns_nti__N").empty() && Hash("ns_bui__bk1").empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Hash("ns_nti__N").empty());
  EXPECT_TRUE(Hash("ns_bui__bk1").empty());
}

}  // namespace
}  // namespace node_schedule::testing
