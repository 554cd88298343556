// The task-to-node map and the deletion retry list on the test MariaDB and
// Redis, in-process: how long a task stays mapped, who may renew it, and
// how failed deletions at a fake node are kept and retried.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "osvik/utils/cache/redis.h"
#include "testing/db_fixture.h"
#include "testing/redis_fixture.h"
#include "zone/models/node.h"
#include "zone/service/services.h"
#include "zone/tests/fake_node.h"
#include "zone/tests/zone_harness.h"

namespace zone::service {
namespace {

using nlohmann::json;
using testing_util::FakeReply;
using transfer::msg::TaskState;

constexpr char kFilesPath[] = "/node/api/v1/files";

class ZoneTaskMapTest : public zone::testing::ZoneServicesTest {
 protected:
  void SetUp() override {
    ZoneServicesTest::SetUp();
    if (HasFatalFailure()) return;
    Build([](ZoneSettings&, ServicesOptions& opt) {
      opt.task_lifetime_sec = 100;
      opt.task_ended_lifetime_sec = 5;
      opt.node_client.timeout = std::chrono::milliseconds(2000);
    });
  }

  int64_t ttl(const std::string& key) {
    auto r = redis().Command({"TTL", key});
    return r.ok() && r->is_integer() ? r->integer() : -100;
  }
  static TaskState state(const std::string& task, const std::string& seg, int st) {
    TaskState s;
    s.manage_center_codename = "mc1";
    s.task_id = task;
    s.segment_id = seg;
    s.state = st;
    return s;
  }
};

// Catches an entry that lapses while its task lives (the old 60 s from the
// last report, also before the first one), a report from another node or
// of an unmapped task renewing or creating entries, and an ended task kept
// for the whole lifetime.
TEST_F(ZoneTaskMapTest, EntryLivesWithItsTask) {
  auto& map = *services_->task_nodes;
  auto& fwd = *services_->forwarder;
  ASSERT_TRUE(map.Dispatched("N", "T", "mc1").ok());
  const std::string node_key = TaskNodeMap::Key("T");
  const std::string owner_key = TaskNodeMap::OwnerKey("T");
  EXPECT_GT(ttl(node_key), 90);
  EXPECT_GT(ttl(owner_key), 90);
  auto routes = map.GetRoutes({"T", "U"});
  ASSERT_TRUE(routes.ok());
  ASSERT_TRUE((*routes)[0]);
  EXPECT_EQ((*routes)[0]->node_id, "N");
  EXPECT_EQ((*routes)[0]->owner, "mc1");
  EXPECT_FALSE((*routes)[1]);

  auto shorten = [&] {
    ASSERT_TRUE(redis().Expire(node_key, std::chrono::seconds(50)).ok());
    ASSERT_TRUE(redis().Expire(owner_key, std::chrono::seconds(50)).ok());
  };
  shorten();
  EXPECT_TRUE(fwd.UpdateTasksState("N", {state("T", "", 1)}).ok());
  EXPECT_GT(ttl(node_key), 90);
  EXPECT_GT(ttl(owner_key), 90);

  shorten();
  EXPECT_TRUE(fwd.UpdateTasksState("N", {state("T", "T-1", 1), state("T", "T-2", 1)}).ok());
  EXPECT_GT(ttl(node_key), 90);

  shorten();
  EXPECT_TRUE(fwd.UpdateTasksState("M", {state("T", "", 1), state("T", "T-1", 1)}).ok());
  EXPECT_LE(ttl(node_key), 50);
  map.OnTaskStart("M", "T");  // even called directly, another node renews nothing
  EXPECT_LE(ttl(node_key), 50);
  map.OnTaskStart("N", "U");
  auto u = redis().Exists(TaskNodeMap::Key("U"));
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(*u);

  EXPECT_TRUE(fwd.UpdateTasksState("N", {state("T", "", 2)}).ok());
  EXPECT_LE(ttl(node_key), 5);
  EXPECT_GT(ttl(node_key), 0);
  EXPECT_LE(ttl(owner_key), 5);
}

// Catches the map lost with Redis: after Redis comes back without its data,
// every later state of a running task was dropped as "not mapped" (the
// transfer service then saw its segments stopped). The entry comes back
// from the zone's database for the task's own node only, and an ended task
// is not brought back.
TEST_F(ZoneTaskMapTest, EntryRestoredFromTheDatabaseAfterRedisLostIt) {
  auto& map = *services_->task_nodes;
  auto& fwd = *services_->forwarder;
  ASSERT_TRUE(map.Dispatched("N", "T", "mc1").ok());
  ASSERT_TRUE(map.Dispatched("N", "V", "mc2").ok());
  ASSERT_TRUE(redis().FlushDB().ok());

  auto routes = map.GetRoutes({"T", "U"});
  ASSERT_TRUE(routes.ok()) << routes.status().ToString();
  ASSERT_TRUE((*routes)[0]);
  EXPECT_EQ((*routes)[0]->node_id, "N");
  EXPECT_EQ((*routes)[0]->owner, "mc1");
  EXPECT_FALSE((*routes)[1]);
  EXPECT_GT(ttl(TaskNodeMap::Key("T")), 90) << "the restored entry is not written back";
  EXPECT_GT(ttl(TaskNodeMap::OwnerKey("T")), 90);

  // A running state of V from its node is accepted (restored on the way);
  // one from another node is not.
  ASSERT_TRUE(redis().FlushDB().ok());
  EXPECT_TRUE(fwd.UpdateTasksState("M", {state("V", "V-1", 1)}).ok());
  auto ids = map.GetNodeIDs({"V"});
  ASSERT_TRUE(ids.ok());
  ASSERT_TRUE((*ids)[0]);
  EXPECT_EQ(*(*ids)[0], "N");
  EXPECT_TRUE(fwd.UpdateTasksState("N", {state("V", "V-1", 1), state("V", "", 2)}).ok());

  // The end removed the durable copy: once Redis loses the short-lived
  // entry too, the task stays unmapped.
  ASSERT_TRUE(redis().FlushDB().ok());
  ids = map.GetNodeIDs({"V", "T"});
  ASSERT_TRUE(ids.ok());
  EXPECT_FALSE((*ids)[0]);
  EXPECT_TRUE((*ids)[1]);
  auto rows = db().Query("SELECT `task_id` FROM `task_node`");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
}

msg::StorageInfo fsDisk() { return msg::StorageInfo{"fs", "disk1", 1000, 1000, 0, 0}; }

transfer::msg::FileInfo file(const std::string& id, const std::string& url) {
  transfer::msg::FileInfo f;
  f.id = id;
  f.storage = url;
  return f;
}

// Catches a deletion lost when its node fails or is away, files of one
// node sent in several calls, unusable URLs retried forever, owner records
// left behind after success, and retries that never give up.
TEST_F(ZoneTaskMapTest, FailedDeletionsAreRetried) {
  zone::testing::FakeNode node;
  auto started = node.Start();
  ASSERT_TRUE(started.ok()) << started.ToString();
  std::atomic<int> status{500};
  node.AnswerWith("DELETE", kFilesPath, [&](const testing_util::RecordedRequest&) {
    return FakeReply{status.load(), {}, status == 200 ? "null" : R"({"errno":100,"errmsg":"disk busy"})"};
  });
  const std::string a = LoginNode({fsDisk()}, 0, node.addr());
  const std::string url1 = "fs://zone-1/" + a + "/disk1/p/f1";
  const std::string url2 = "fs://zone-1/" + a + "/disk1/p/f2";
  ASSERT_TRUE(services_->file_owners->Claim(url1, "mc1").ok());
  ASSERT_TRUE(services_->file_owners->Claim(url2, "mc1").ok());
  auto& deletion = *services_->file_deletion;

  deletion.Delete({file("f1", url1), file("f2", url2), file("f3", "not a url"), file("f4", "ftp://z/n/s/x")});
  ASSERT_EQ(node.RequestsTo("DELETE", kFilesPath).size(), 1u);
  auto sent = json::parse(node.RequestsTo("DELETE", kFilesPath)[0].body);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["Id"], "f1");
  EXPECT_EQ(sent[1]["Id"], "f2");
  EXPECT_EQ(deletion.Pending(), 2);
  EXPECT_EQ(deletion.RetryDue(), 0u);  // not due yet

  now_ += 60;
  SetNodeAge(a, 0);
  EXPECT_EQ(deletion.RetryDue(), 2u);  // fails again at the node
  EXPECT_EQ(deletion.Pending(), 2);
  now_ += 60;
  SetNodeAge(a, 0);
  status = 200;
  EXPECT_EQ(deletion.RetryDue(), 2u);
  EXPECT_EQ(deletion.Pending(), 0);
  EXPECT_EQ(node.RequestsTo("DELETE", kFilesPath).size(), 3u);
  auto owners = services_->file_owners->Owners({url1, url2});
  ASSERT_TRUE(owners.ok());
  EXPECT_FALSE((*owners)[0]);
  EXPECT_FALSE((*owners)[1]);

  // The node goes away: kept while it is away, dropped after a day.
  now_ += 30;
  deletion.Delete({file("f5", "fs://zone-1/" + a + "/disk1/p/f5")});
  EXPECT_EQ(deletion.Pending(), 1);
  EXPECT_EQ(node.RequestsTo("DELETE", kFilesPath).size(), 3u);
  now_ += 3600;
  EXPECT_EQ(deletion.RetryDue(), 1u);
  EXPECT_EQ(deletion.Pending(), 1);
  now_ += 24 * 3600;
  EXPECT_EQ(deletion.RetryDue(), 1u);
  EXPECT_EQ(deletion.Pending(), 0);
}

// Catches a retry entry removed before its deletion was sent: a zone killed
// between the take and the node's answer lost the deletion. While the node
// has not answered, the entry stays (leased: no other zone process takes
// it); a zone started again after the kill (here a second instance on the
// same Redis, the first one never finishing) sends it once the lease ends.
TEST_F(ZoneTaskMapTest, RetryEntryOutlivesAZoneDyingMidSend) {
  // The hanging call must not time out while the test looks.
  Build([](ZoneSettings&, ServicesOptions& opt) { opt.node_client.timeout = std::chrono::seconds(60); });
  zone::testing::FakeNode node;
  auto started = node.Start();
  ASSERT_TRUE(started.ok()) << started.ToString();
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  node.AnswerWith("DELETE", kFilesPath, [&](const testing_util::RecordedRequest&) {
    const int n = ++calls;
    if (n == 1) return FakeReply{500, {}, R"({"errno":100,"errmsg":"disk busy"})"};
    if (n == 2) released.wait();  // the first retry hangs until the test has looked
    return FakeReply{200, {}, "null"};
  });
  const std::string a = LoginNode({fsDisk()}, 0, node.addr());
  auto& first = *services_->file_deletion;
  first.Delete({file("f1", "fs://zone-1/" + a + "/disk1/p/f1")});
  ASSERT_EQ(first.Pending(), 1);

  now_ += 60;
  SetNodeAge(a, 0);
  auto taking = std::async(std::launch::async, [&] { return first.RetryDue(); });
  ASSERT_TRUE(node.WaitFor("DELETE", kFilesPath, 2));
  EXPECT_EQ(first.Pending(), 1) << "the entry went before the node answered";

  FileDeletionOptions opt;
  FileDeletion restarted(
      services_->scheduler->Download(), *services_->node_client, *services_->file_owners, services_->redis,
      [this] { return now_.load(); }, [](std::function<void()> t) { t(); }, opt);
  EXPECT_EQ(restarted.RetryDue(), 0u) << "a leased entry was taken twice";
  now_ += opt.lease_sec;
  SetNodeAge(a, 0);
  EXPECT_EQ(restarted.RetryDue(), 1u);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(restarted.Pending(), 0);

  release.set_value();
  EXPECT_EQ(taking.get(), 1u);
  EXPECT_EQ(first.Pending(), 0);
}

}  // namespace
}  // namespace zone::service
