// The zone program with the external scheduler switched on: the scheduler
// starts from the profile named on the command line, chooses the node and
// bucket of a new upload, and keeps task records from the node's reports;
// its alert timer posts to the alert receiver at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/env.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "zone/tests/fake_node.h"
#include "zone/tests/zone_harness.h"

namespace node_schedule::testing {
namespace {

using nlohmann::json;
using testing_util::FakeReply;

// Runs the zone program with the scheduler inside it and follows one upload from node registration
// to the end of its task. SetUp prepares Redis, the bucket table and an alert receiver; the test
// then starts the zone, has a fake node register, log in and send a keepalive, uploads as admin
// and reports task states as the node. Results are read from outside the zone: requests recorded
// by the fake servers, the scheduler's Redis records and its log file. The keepalive must come
// before the upload, because an upload is placed only on a node whose cache has been reported.
constexpr char kZoneAlertPath[] = "/alert";

// Malformed text gives a discarded value rather than a parse exception.
json parse(const std::string& text) { return json::parse(text, nullptr, false); }

class ZoneExSchedulerTest : public zone::testing::ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    if (HasFatalFailure()) return;
    // The scheduler always works on Redis database 10.
    auto claim = testing_util::RedisDbClaim::AcquireIndex(10);
    ASSERT_TRUE(claim.ok()) << claim.status().ToString();
    claim_.emplace(std::move(*claim));
    auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(10));
    ASSERT_TRUE(pool.ok());
    sched_redis_.emplace(std::move(*pool));
    // A check time left in Redis by an earlier run could hold back the first alert, because checks
    // less than 600 s apart are skipped.
    ASSERT_TRUE(sched_redis_->FlushDB().ok());

    Provision();
    ASSERT_TRUE(zoneDb()
                    .Exec("CREATE TABLE `bucket` (`id` VARCHAR(64) PRIMARY KEY, `enable` TINYINT NOT NULL, "
                          "`forbidden` TINYINT NOT NULL)")
                    .ok());
    // bk-off has enable 0, which leaves bk1 as the only bucket the scheduler can choose.
    ASSERT_TRUE(zoneDb().Exec("INSERT INTO `bucket` VALUES ('bk1', 1, 0), ('bk-off', 0, 0)").ok());
    ASSERT_TRUE(alerts_.Start().ok());
    alerts_.Answer("POST", kZoneAlertPath, FakeReply{200, {}, "{}"});
  }
  void TearDown() override {
    // The zone stops first so that it cannot write records after the flush. The claim is released
    // only once the database has been flushed and the pool is gone.
    StopZone();
    if (sched_redis_) (void)sched_redis_->FlushDB();
    sched_redis_.reset();
    claim_.reset();
    ZoneProcessTest::TearDown();
  }
  std::string writeSchedulerProfile() {
    auto mysql = testing_util::MysqlAddr();
    auto redis = testing_util::RedisAddr();
    const std::string xml = confDir().Write(
        "exschd_log.xml", "<logger level=\"debug\"><file path=\"" + confDir().File("exschd.log") + "\"/></logger>");
    return confDir().Write(
        "exschd.ini", "[sch_main]\nlog_file = " + xml +
                          "\nemail_list_alert = ops@example.com\nurl_alert = " + alerts_.BaseUrl() + kZoneAlertPath +
                          "\n[sch_redis]\nurl = redis://" + redis.host + ":" + std::to_string(redis.port) +
                          "\n[sch_db_zone]\nurl = " + testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() +
                          "@tcp(" + mysql.host + ":" + std::to_string(mysql.port) + ")/" + database() + "\n");
  }
  json state(const std::string& task, const std::string& seg, int st, uint64_t bitrate) {
    return json{{"manage_center_codename", "mc-admin"},
                {"task_id", task},
                {"file_id", "f1"},
                {"state", st},
                {"segment_id", seg},
                {"bitrate", bitrate},
                {"storage_name", "bk1"},
                {"operation", 1}};
  }
  // A missing key and a failed read both give 0.
  size_t hashLen(const std::string& key) {
    auto n = sched_redis_->HLen(key);
    return n.ok() ? static_cast<size_t>(*n) : 0;
  }

  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> sched_redis_;
  testing_util::FakeHttpServer alerts_;
};

// Catches a zone that ignores --exschd-profile or starts without linking
// the scheduler, watchers not wired to it (no records from reports), the
// scheduler's bucket not handed to the node, and an end that leaves the
// task's records.
TEST_F(ZoneExSchedulerTest, ChoosesAndFollowsTasks) {
  // The extra arguments and the zone profile have to be in place before StartZone, which launches
  // the program with them.
  SetExtraArgs({"--exschd-profile", writeSchedulerProfile()});
  WriteProfile("[global]\nuse_exschd = true\n[api]\ntrusted_proxies = 127.0.0.1\n");
  StartZone();
  // No node has registered yet, so the first check finds an empty node list and reports that. The
  // wait is needed because the alert comes from another process.
  ASSERT_TRUE(alerts_.WaitForRequests(1, std::chrono::seconds(10))) << ZoneLog();
  EXPECT_EQ(parse(alerts_.RequestsTo("POST", kZoneAlertPath)[0].body)["msg"], "node列表为空");

  zone::testing::FakeNode node;
  ASSERT_TRUE(node.Start().ok());
  // The fake node accepts the upload by echoing the task id with a port, so the zone's upload call
  // can succeed.
  node.AnswerWith("POST", "/node/api/v1/upload", [](const testing_util::RecordedRequest& r) {
    auto req = parse(r.body);
    return FakeReply{200, {}, json{{"task_id", req["task_id"]}, {"port", 40001}}.dump()};
  });
  auto reg = Call("POST", "/nodes/register", json{{"type", "common"}, {"register_secret", kRegisterSecret}}.dump(),
                  {{"X-Forwarded-For", node.addr()}});
  ASSERT_EQ(reg.status, 200) << reg.body;
  zone::testing::NodeCreds creds{parse(reg.body)["node_id"], parse(reg.body)["password"], "", ""};
  // The node needs receive bandwidth to spare, or the scheduler would pass it over for the upload
  // below, which asks for a max_bitrate of 1 << 20.
  ASSERT_TRUE(
      zoneDb().Exec("UPDATE `node` SET `rx_bandwidth` = 100, `tx_bandwidth` = 100 WHERE `id` = ?", creds.id).ok());
  // The mount is named bk-mount, unlike any bucket row, so finding bk1 in the node's upload
  // request shows that the name came from the scheduler and not from the node's storage.
  json s3 = {{"type", "s3"}, {"name", "bk-mount"}, {"cache_total_size", 1 << 30}, {"cache_used_size", 0}};
  auto login = Call("POST", "/nodes/login",
                    json{{"id", creds.id}, {"password", creds.password}, {"storages", json::array({s3})}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  creds.token = parse(login.body)["Token"];
  ASSERT_EQ(CallAsNode(creds, "/nodes/keepalive", json{{"storages", json::array({s3})}}.dump()).status, 200);
  auto info = sched_redis_->Get("ns_ndi__" + creds.id);
  ASSERT_TRUE(info.ok() && *info) << ZoneLog();
  // The storage is reported in bytes and recorded in kilobytes: (1 << 30) / 1024 = 1 << 20.
  EXPECT_EQ(parse(**info)["all_size"], 1 << 20);

  json up = {{"manage_center_codename", "mc-admin"},
             {"task_id", "t1"},
             {"file", {{"Id", "f1"}, {"size", 4096}, {"NumSegs", 1}, {"SegStartNo", 1}}},
             {"segments", {"f1-1"}},
             {"max_bitrate", 1 << 20},
             {"Size", 4096}};
  auto r = CallAsAdmin("POST", "/upload", up.dump());
  ASSERT_EQ(r.status, 200) << r.body << ZoneLog();
  auto sent = node.RequestsTo("POST", "/node/api/v1/upload");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parse(sent[0].body)["storage_name"], "bk1");

  // Two segments of one task go in a single report. They share one record whose rate is their sum:
  // (3 << 20) + (1 << 20) = 4194304, and 4194304 / 1024 = 4096.
  ASSERT_EQ(CallAsNode(creds, "/nodes/tasks/state",
                       json::array({state("t1", "f1-1", 1, 3u << 20), state("t1", "f1-2", 1, 1u << 20)}).dump())
                .status,
            200);
  ASSERT_EQ(hashLen("ns_nti__" + creds.id), 1u);
  auto rec = sched_redis_->HGet("ns_nti__" + creds.id, "t1");
  ASSERT_TRUE(rec.ok() && *rec);
  EXPECT_EQ(parse(**rec)["rx_band_width"], 4096);
  EXPECT_EQ(hashLen("ns_bui__bk1"), 1u);

  // State 2 with an empty segment id ends the whole task, so its single record must leave both the
  // node's hash and the bucket's.
  ASSERT_EQ(CallAsNode(creds, "/nodes/tasks/state", json::array({state("t1", "", 2, 0)}).dump()).status, 200);
  EXPECT_EQ(hashLen("ns_nti__" + creds.id), 0u);
  EXPECT_EQ(hashLen("ns_bui__bk1"), 0u);
  // The log line ties bk1 to the scheduler's own choice, and also shows that its logger was set up
  // from the XML file.
  EXPECT_NE(testing_util::TempDir::Read(confDir().File("exschd.log")).find("chosen bucket bk1"), std::string::npos);
}

}  // namespace
}  // namespace node_schedule::testing
