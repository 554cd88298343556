// Node choice and the storage registry on the test MariaDB and Redis, with
// nodes logged in through the registry and a clock the test steps: which
// node each chooser answers, which nodes it kicks off, what the storage
// sets hold, and how the external scheduler's answers are used.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "testing/db_fixture.h"
#include "testing/redis_fixture.h"
#include "zone/models/node.h"
#include "zone/service/services.h"
#include "zone/tests/zone_harness.h"

namespace zone::service {
namespace {

msg::StorageInfo storage(const std::string& type, const std::string& name, uint64_t free_size = 1000,
                         uint64_t cache_total = 0, uint64_t cache_used = 0) {
  return msg::StorageInfo{type, name, 1000, free_size, cache_total, cache_used};
}

// An external scheduler that answers from a script and notes what it was
// asked.
class ScriptedExScheduler : public ExScheduler {
 public:
  ExChoice GetNode(int64_t bandwidth, int64_t cache, const std::vector<std::string>& skip_nodes,
                   const std::vector<std::string>&, int op) override {
    std::lock_guard<std::mutex> lock(mu);
    asks.push_back({bandwidth, cache, skip_nodes, op});
    if (answers.empty()) return {};
    ExChoice c = answers.front();
    answers.erase(answers.begin());
    return c;
  }
  struct Ask {
    int64_t bandwidth;
    int64_t cache;
    std::vector<std::string> skip;
    int op;
  };
  std::mutex mu;
  std::vector<ExChoice> answers;
  std::vector<Ask> asks;
};

class ZoneChoiceTest : public zone::testing::ZoneServicesTest {
 protected:
  void build(bool use_ex) {
    Build([use_ex](ZoneSettings& settings, ServicesOptions&) { settings.use_ex_scheduler = use_ex; });
    if (use_ex) {
      ex_ = std::make_shared<ScriptedExScheduler>();
      services_->SetExScheduler(ex_);
    }
  }

  std::string login(const std::vector<msg::StorageInfo>& storages, int priority = 0) {
    return LoginNode(storages, priority);
  }
  void age(const std::string& id, int64_t seconds) { SetNodeAge(id, seconds); }
  bool enabled(const std::string& id) {
    auto row = models::GetNode(db(), id);
    return row.ok() && row->enable;
  }
  std::vector<std::string> members(const std::string& type) {
    auto m = services_->storages->GetStorages(type);
    EXPECT_TRUE(m.ok());
    return m.ok() ? *m : std::vector<std::string>{};
  }
  const Scheduler& scheduler() { return *services_->scheduler; }
  static std::string fileUrl(const std::string& type, const std::string& node, const std::string& storage) {
    return type + "://zone-1/" + node + "/" + storage + "/pkg/file";
  }
  transfer::msg::UploadReq upload(const std::string& storage_url, uint64_t size = 100) {
    transfer::msg::UploadReq req;
    req.task_id = "t1";
    req.file.emplace();
    req.file->id = "f1";
    req.file->storage = storage_url;
    req.size = size;
    return req;
  }
  transfer::msg::DownloadReq download(const std::string& storage_url) {
    transfer::msg::DownloadReq req;
    req.file.emplace();
    req.file->storage = storage_url;
    req.max_bitrate = 8 * 1024 * 1024;
    return req;
  }

  std::shared_ptr<ScriptedExScheduler> ex_;
};

std::string msgOf(const platform::Result<NodeRecord>& r) { return r.ok() ? "ok " + r->id() : r.status().message(); }

// Catches members of the wrong set or form, scores other than 0, and an
// offline node taking another node's members with it.
TEST_F(ZoneChoiceTest, StorageRegistryFollowsLoginAndOffline) {
  build(false);
  const std::string a = login({storage("s3", "bucketA"), storage("fs", "disk1")});
  const std::string b = login({storage("s3", "bucketA"), storage("nas", "share")});
  auto s3 = members("s3");
  std::sort(s3.begin(), s3.end());
  std::vector<std::string> both = {"bucketA@" + a, "bucketA@" + b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(s3, both);
  EXPECT_EQ(members("fs"), std::vector<std::string>{"disk1@" + a});
  EXPECT_EQ(members("nas"), std::vector<std::string>{"share@" + b});
  auto score = redis_db_.pool().Command({"ZSCORE", "zerin:zone:storages:s3", "bucketA@" + a});
  ASSERT_TRUE(score.ok());
  EXPECT_EQ(score->AsString().value_or(""), "0");

  // A goes stale and is found offline: only its members leave.
  now_ += 20;
  age(b, 0);
  auto rec = services_->registry->GetNode(a);
  ASSERT_TRUE(rec.ok());
  EXPECT_FALSE(services_->registry->IsOnline(*rec, true));
  EXPECT_EQ(members("s3"), std::vector<std::string>{"bucketA@" + b});
  EXPECT_TRUE(members("fs").empty());
  EXPECT_EQ(members("nas"), std::vector<std::string>{"share@" + b});
  auto nodes = services_->storages->GetNodesByStorage("s3", "bucketA");
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ(*nodes, std::vector<std::string>{b});

  // Logging in again after a lost offline write adds no duplicate.
  const std::string c = login({storage("nas", "share")});
  services_->storages->OnNodeOnline(*services_->registry->GetNode(c));
  EXPECT_EQ(members("nas").size(), 2u);
}

// Catches a storage name with "@" entering the registry, where it would
// never be found by name nor removed when its node goes offline.
TEST_F(ZoneChoiceTest, StorageNameWithAtIsRefusedAtLogin) {
  build(false);
  auto reg = RegisterNode();
  msg::NodeLoginReq req;
  req.id = reg.node_id;
  req.password = reg.password;
  req.storages = {storage("fs", "disk1"), storage("s3", "team@bucket")};
  auto rsp = services_->registry->Login(req);
  ASSERT_FALSE(rsp.ok());
  EXPECT_EQ(rsp.fault().AsError().http_code, 400);
  EXPECT_EQ(rsp.fault().AsError().code, 107);
  EXPECT_TRUE(members("fs").empty());
  EXPECT_TRUE(members("s3").empty());
  EXPECT_FALSE(enabled(reg.node_id));
}

// Catches the wrong preference of types, a name other than the first in
// set order, use counts that do not move the choice, and an empty registry
// answered with something other than "no storage label".
TEST_F(ZoneChoiceTest, RecommendedStorage) {
  build(false);
  auto none = services_->storages->GetRecommendStorage();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "no storage label");

  auto& r = redis_db_.pool();
  for (const char* m : {"disk1@A", "disk1@B", "disk2@Q"}) ASSERT_TRUE(r.ZAdd("zerin:zone:storages:fs", 0, m).ok());
  auto fs = services_->storages->GetRecommendStorage();
  ASSERT_TRUE(fs.ok());
  EXPECT_EQ(fs->type, "fs");
  EXPECT_EQ(fs->name, "disk1");
  EXPECT_EQ(fs->node_ids, (std::vector<std::string>{"A", "B"}));

  ASSERT_TRUE(r.ZAdd("zerin:zone:storages:s3", 0, "b2@X").ok());
  ASSERT_TRUE(r.ZAdd("zerin:zone:storages:s3", 0, "b1@Y").ok());
  auto s3 = services_->storages->GetRecommendStorage();
  ASSERT_TRUE(s3.ok());
  EXPECT_EQ(s3->type, "s3");
  EXPECT_EQ(s3->name, "b1");
  ASSERT_TRUE(services_->storages->StorageUsed("s3", "b1").ok());
  s3 = services_->storages->GetRecommendStorage();
  ASSERT_TRUE(s3.ok());
  EXPECT_EQ(s3->name, "b2");
  EXPECT_EQ(s3->node_ids, std::vector<std::string>{"X"});
  EXPECT_TRUE(services_->storages->StorageUsed("s3", "nothing").ok());
}

// Catches a file on an offline node being served elsewhere (or the node
// left enabled), an unknown storage type choosing some node, and a node of
// unknown id answered as offline.
TEST_F(ZoneChoiceTest, FileStorageNamesTheNode) {
  build(false);
  const std::string a = login({storage("fs", "disk1")});
  auto up = upload(fileUrl("fs", a, "disk1"));
  auto r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), a);

  now_ += 16;
  r = scheduler().Upload().DispatchUpload(up);
  EXPECT_EQ(msgOf(r), "node is offline");
  EXPECT_FALSE(enabled(a));
  EXPECT_EQ(msgOf(scheduler().Download().DispatchDownload(download(fileUrl("fs", a, "disk1")))), "node is offline");

  struct Case {
    std::string url;
    std::string upload;    // DispatchUpload's answer
    std::string download;  // DispatchDownload's answer
  };
  const std::vector<Case> cases = {
      {fileUrl("ftp", a, "disk1"), "node not found", "node not found"},
      {"fs://zone-1/" + a, "Invalid Storage URL", "Invalid Storage URL"},
      {fileUrl("fs", "000000000000000000000000", "disk1"), "model not existed", "node not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = upload(c.url);
    EXPECT_EQ(msgOf(scheduler().Upload().DispatchUpload(u)), c.upload);
    EXPECT_EQ(msgOf(scheduler().Download().DispatchDownload(download(c.url))), c.download);
  }
}

// Catches a shared storage choosing other than the lowest priority number,
// a stale candidate being chosen or left enabled, and a single candidate
// refused for want of room it was never asked for.
TEST_F(ZoneChoiceTest, SharedStorageOrderAndKick) {
  build(false);
  const std::string stale = login({storage("nas", "share")}, -5);
  now_ += 20;
  const std::string p2 = login({storage("nas", "share", 0)}, 2);
  const std::string p1 = login({storage("nas", "share", 0)}, 1);
  auto up = upload(fileUrl("nas", p2, "share"), 5000);
  auto r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), p1);  // no capacity test for a file that already lives there
  EXPECT_FALSE(enabled(stale));
  auto d = scheduler().Download().DispatchDownload(download(fileUrl("nas", p2, "share")));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->id(), p1);
}

// Catches a restricted upload ignoring its package's storage, the bucket
// name not passed on, the capacity test skipped with two candidates or
// applied to one, and a last_storage_url without storage name still used.
TEST_F(ZoneChoiceTest, RestrictedUploadUsesTheLastStorage) {
  build(false);
  const std::string a = login({storage("s3", "bucketA", 0, 1000, 990)}, 0);  // 10 bytes of cache room
  const std::string b = login({storage("s3", "bucketA", 0, 1000, 500)}, 1);  // 500
  login({storage("fs", "disk9", 100000)}, -9);                               // elsewhere, best priority

  auto up = upload("", 100);
  up.last_storage_url = fileUrl("s3", a, "bucketA");
  auto r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), b);
  EXPECT_EQ(up.storage_name, "bucketA");

  up = upload("", 800);
  up.last_storage_url = fileUrl("s3", a, "bucketA");
  EXPECT_EQ(msgOf(scheduler().Upload().DispatchUpload(up)), "node not found");

  // Only A online: answered without any capacity test.
  now_ += 16;
  age(a, 0);
  up = upload("", 800);
  up.last_storage_url = fileUrl("s3", a, "bucketA");
  r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), a);

  // No storage name in the last URL: the recommended storage decides (s3
  // first; bucketA on A only now).
  up = upload("", 1);
  up.last_storage_url = "s3://zone-1/" + a;
  r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), a);
  EXPECT_EQ(up.storage_name, "bucketA");
}

// Catches a new upload on an empty registry answered with anything but
// "no storage label", and deletions of shared files sorted or sent to an
// offline node.
TEST_F(ZoneChoiceTest, DeletionAndProtocolTest) {
  build(false);
  auto up = upload("");
  EXPECT_EQ(msgOf(scheduler().Upload().DispatchUpload(up)), "no storage label");
  transfer::msg::KestoTestTaskReq kt;
  kt.operation = 1;
  EXPECT_EQ(msgOf(scheduler().KestoTest().Dispatch(kt)), "node not found");

  const std::string x = login({storage("nas", "share")}, 5);
  const std::string y = login({storage("nas", "share")}, 0);
  transfer::msg::FileInfo file;
  file.storage = fileUrl("nas", x, "share");
  auto ids = services_->storages->GetNodesByStorage("nas", "share");
  ASSERT_TRUE(ids.ok());
  auto r = scheduler().Download().DispatchDeleteFile(file);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id(), ids->front());  // registry order, not priority
  file.storage = "bad";
  EXPECT_FALSE(scheduler().Download().DispatchDeleteFile(file).ok());

  for (int op : {1, 2}) {
    kt.operation = op;
    auto k = scheduler().KestoTest().Dispatch(kt);
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k->id(), y);
  }
}

// Catches the external scheduler's answers misused: an offline node it
// names must join the exclusion list for the next attempt, its bucket
// becomes the storage name, units are 1024ths, and three misses fail.
TEST_F(ZoneChoiceTest, ExternalSchedulerAttempts) {
  build(true);
  const std::string stale = login({storage("s3", "b0")});
  now_ += 20;
  const std::string good = login({storage("s3", "b0")});
  ex_->answers = {ExChoice{false, "", ""}, ExChoice{true, stale, "b1"}, ExChoice{true, good, "b2"}};
  auto up = upload("", 0);
  up.max_bitrate = 10 * 1024 * 1024;
  up.segments = std::vector<std::string>{"f1-1"};
  up.file->num_segs = 1;
  up.file->size = 4096;
  up.file->seg_start_no = 1;
  auto r = scheduler().Upload().DispatchUpload(up);
  ASSERT_TRUE(r.ok()) << msgOf(r);
  EXPECT_EQ(r->id(), good);
  EXPECT_EQ(up.storage_name, "b2");
  ASSERT_EQ(ex_->asks.size(), 3u);
  EXPECT_EQ(ex_->asks[0].bandwidth, 10 * 1024);
  EXPECT_EQ(ex_->asks[0].cache, 4);
  EXPECT_EQ(ex_->asks[0].op, 1);
  EXPECT_TRUE(ex_->asks[1].skip.empty());
  EXPECT_EQ(ex_->asks[2].skip, std::vector<std::string>{stale});
  EXPECT_FALSE(enabled(stale));

  ex_->asks.clear();
  ex_->answers.clear();
  up = upload("", 0);
  EXPECT_EQ(msgOf(scheduler().Upload().DispatchUpload(up)), "[Exsched] not found valid node for upload");
  EXPECT_EQ(ex_->asks.size(), 3u);

  ex_->answers = {ExChoice{true, good, ""}};
  auto d = scheduler().Download().DispatchDownload(download(fileUrl("s3", stale, "b0")));
  ASSERT_TRUE(d.ok()) << msgOf(d);
  EXPECT_EQ(d->id(), good);
  EXPECT_EQ(msgOf(scheduler().Download().DispatchDownload(download(fileUrl("s3", good, "b0")))),
            "ex sched not found valid node for download");
}

}  // namespace
}  // namespace zone::service
