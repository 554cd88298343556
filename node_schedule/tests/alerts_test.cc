// The scheduler's node alerts against a fake alert receiver: which nodes
// are reported and how often, and when no check runs at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/utils/datetime.h"
#include "node_schedule/tests/sched_fixture.h"
#include "testing/fake_http_server.h"

namespace node_schedule::testing {
namespace {

using nlohmann::json;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;

constexpr char kAlertPath[] = "/notification_private/api/v1/alert";

class NodeAlertTest : public NodeScheduleTest {
 protected:
  void SetUp() override {
    NodeScheduleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(receiver_.Start().ok());
    receiver_.Answer("POST", kAlertPath, FakeReply{200, {}, "{}"});
  }
  void build(const std::string& emails = "ops@example.com, dev@example.com") {
    Build([&](Profile& p, Options&) {
      p.email_list_alert = emails;
      p.url_alert = receiver_.BaseUrl() + kAlertPath;
    });
  }
  std::vector<std::string> alerts() {
    std::vector<std::string> out;
    for (const auto& r : receiver_.RequestsTo("POST", kAlertPath)) {
      auto j = json::parse(r.body);
      EXPECT_EQ(j["title"], "node报警");
      EXPECT_EQ(j["email"], (json{"ops@example.com", "dev@example.com"}));
      out.push_back(j["msg"]);
    }
    return out;
  }
  // Several nodes, oldest first.
  void nodes(const std::vector<std::string>& ids) {
    int day = 1;
    for (const auto& id : ids) AddNode(id, 100, 100, "2024-01-0" + std::to_string(day++) + " 00:00:00");
  }
  void busy(const std::string& id) {
    ASSERT_TRUE(redis().HSet("ns_nti__" + id, "t", R"({"type":1,"rx_band_width":5,"tx_band_width":0})").ok());
  }
  FakeHttpServer receiver_;
};

// Catches older nodes examined (and reported) once the newest is idle.
TEST_F(NodeAlertTest, IdleNewestNodeEndsTheCheck) {
  build();
  nodes({"old", "new"});
  SetNodeInfo("new", 0, 1000, now_);
  SetNodeInfo("old", 0, 1000, now_ - 3600);  // stale, but never reached
  sched().TimerNodeAlertDo();
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(lines_->Count("有空闲node。node：new"), 1u);
  EXPECT_EQ(GetNodeInfo("old")->is_alerted, 0);
}

// Catches a busy zone not reported, or reported once per node.
TEST_F(NodeAlertTest, NoIdleNodeGivesOneAlert) {
  build();
  nodes({"a", "b"});
  SetNodeInfo("a", 10, 1000, now_);  // cache in use
  SetNodeInfo("b", 0, 1000, now_);
  busy("b");
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts(), std::vector<std::string>{"没有可用node。"});
}

// Catches a stale node reported at every check, a report 60 s old taken
// for stale, and a node's mark not cleared by its next cache report.
TEST_F(NodeAlertTest, StaleNodeIsAlertedOnce) {
  build();
  nodes({"idle", "stale"});
  SetNodeInfo("idle", 0, 1000, now_);
  SetNodeInfo("stale", 0, 1000, now_ - 61);
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts(), std::vector<std::string>{"node长时间没有相应，可能奔溃了，请调查。node_id:stale"});
  EXPECT_EQ(GetNodeInfo("stale")->is_alerted, 1);

  now_ += 600;
  SetNodeInfo("idle", 0, 1000, now_);
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 1u);

  // Its next keepalive clears the mark; 60 s later it is still fresh.
  ExschdNodeWatcher(sched_).OnNodeKeepalive([] {
    zone::service::NodeRecord n;
    n.row.id = "stale";
    n.info.emplace();
    n.info->storages = {{"s3", "bk1", 0, 0, 1 << 20, 0}};
    return n;
  }());
  EXPECT_EQ(GetNodeInfo("stale")->is_alerted, 0);
  now_ += 600;
  SetNodeInfo("idle", 0, 1000, now_);
  ASSERT_TRUE(redis()
                  .Set("ns_ndi__stale", R"({"cache_size":0,"all_size":1024,"update_at_4_cache":)" +
                                            std::to_string(now_ - 60) + R"(,"node_id":"stale"})")
                  .ok());
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 1u);
}

// Catches a missing record treated as stale (an alert) instead of being
// created, and the walk going on past it.
TEST_F(NodeAlertTest, NewestWithoutRecordGetsOne) {
  build();
  nodes({"old", "new"});
  SetNodeInfo("old", 0, 1000, now_ - 3600);
  sched().TimerNodeAlertDo();
  EXPECT_TRUE(alerts().empty());
  auto info = GetNodeInfo("new");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->all_size, 1000000000);
  EXPECT_EQ(info->update_at_4_cache, kT0);
  EXPECT_EQ(lines_->Count("没有取得node当前使用情况信息。node:new"), 1u);
  EXPECT_EQ(GetNodeInfo("old")->is_alerted, 0);
}

// Catches checks closer than 600 s apart (a second zone process), the time
// stamp moved by a check that did not run, an empty list not reported, and
// checks without recipients.
TEST_F(NodeAlertTest, SpacingEmptyListAndRecipients) {
  build();
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts(), std::vector<std::string>{"node列表为空"});
  auto stamp = redis().Get("ns_naa_");
  ASSERT_TRUE(stamp.ok() && *stamp);
  EXPECT_EQ(**stamp, mirel::FormatDateTime(kT0));

  now_ += 300;
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 1u);
  EXPECT_EQ(**redis().Get("ns_naa_"), mirel::FormatDateTime(kT0));
  EXPECT_EQ(lines_->Count("时间未到，退出。"), 1u);
  now_ += 300;
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 2u);

  // The receiver fails: logged, not sent again.
  receiver_.Answer("POST", kAlertPath, FakeReply{500, {}, "{}"});
  now_ += 600;
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 3u);
  EXPECT_EQ(lines_->Count("failed: status 500"), 1u);

  sched_.reset();
  build("");
  now_ += 6000;
  sched().TimerNodeAlertDo();
  EXPECT_EQ(alerts().size(), 3u);
  EXPECT_EQ(lines_->Count("报警邮件列表没有定义，退出。"), 1u);
  EXPECT_EQ(**redis().Get("ns_naa_"), mirel::FormatDateTime(kT0 + 1200));
}

// Catches a check that runs while another zone process holds the lock.
TEST_F(NodeAlertTest, LockHeldElsewhere) {
  build();
  ASSERT_TRUE(redis().Set("ns_lck__timerNodeAlert", "someone-else").ok());
  sched().TimerNodeAlertDo();
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(lines_->Count("没有取得共享锁，timerNodeAlert失败。"), 1u);
  EXPECT_EQ(**redis().Get("ns_lck__timerNodeAlert"), "someone-else");
}

}  // namespace
}  // namespace node_schedule::testing
