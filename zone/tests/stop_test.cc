// SIGTERM of the zone program under load: the nodes' posts it took are
// answered (none with a 5xx), every task state it accepted reaches its
// deployment before the process ends, and it exits 0 within its stop bound.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_http_server.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using namespace std::chrono_literals;

constexpr char kStopStatePath[] = "/zerin/api/v1/tasks/state";
constexpr auto kStopBound = 20s;

// A running state of task T1 whose "bytes" is `mark`, so that each post
// can be found again at the deployment.
json markedState(int64_t mark) {
  return json{{"manage_center_codename", "mcSlow"},
              {"task_id", "T1"},
              {"file_id", "f-T1"},
              {"state", 1},
              {"segment_id", "f-T1-1"},
              {"traffic", 1},
              {"bitrate", 2},
              {"bytes", mark},
              {"accu_bytes", 4},
              {"total_bytes", 5},
              {"total_traffic", 6},
              {"timestamp", 1700000000},
              {"storage_name", "disk1"},
              {"operation", 1}};
}

class ZoneStopTest : public ZoneProcessTest {};

// Catches: a zone that ends at once on SIGTERM (the states it accepted and
// still held for a slow deployment lost: the node was told 200 and does not
// send them again), a stop that answers requests already read with 5xx or
// not at all, and one that does not end, or ends with another status,
// within its bound. Four node threads post without pause while the
// deployment takes 150 ms a post, so groups are queued when the signal
// comes.
TEST_F(ZoneStopTest, SigtermDeliversTheStatesTakenAndExitsWithinTheBound) {
  Provision();
  FakeHttpServer deployment;
  ASSERT_TRUE(deployment.Start().ok());
  deployment.AnswerWith("POST", kStopStatePath, [](const testing_util::RecordedRequest&) {
    return FakeReply{200, {}, "null", "application/json", 150ms};
  });
  AddManageCenter("mcSlow", deployment.BaseUrl());
  WriteProfile("[api]\nstop_timeout = " + std::to_string(kStopBound.count()) + "\n");
  StartZone();
  ASSERT_FALSE(HasFatalFailure());
  NodeCreds node = RegisterNode();
  ASSERT_TRUE(redis().Command({"SETEX", "zerin:zone:task:T1:node", "600", node.id}).ok());

  std::mutex mu;
  std::set<int64_t> accepted;    // GUARDED_BY(mu), not annotated (a local)
  std::vector<std::string> bad;  // GUARDED_BY(mu), not annotated (a local): answers other than 200
  std::atomic<int64_t> next{1};
  std::atomic<bool> quit{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      while (!quit.load()) {
        const int64_t mark = next.fetch_add(1);
        platform::http::ClientRequest req;
        req.method = "POST";
        req.url = "http://127.0.0.1:" + std::to_string(port()) + "/zone/api/v1/nodes/tasks/state";
        req.headers = {{"Authorization", "Bearer " + node.token}, {"Content-Type", "application/json"}};
        req.body = json::array({markedState(mark)}).dump();
        req.timeout = 30s;
        auto r = platform::http::Call(req);
        if (!r.ok()) return;  // the listener is closed: not taken
        std::lock_guard lk(mu);
        if (r->status == 200) {
          accepted.insert(mark);
        } else {
          bad.push_back(std::to_string(r->status) + " " + r->body);
        }
      }
    });
  }
  // Posts pile up behind the slow deployment before the signal.
  ASSERT_TRUE(deployment.WaitForRequests(3, 20s)) << ZoneLog();
  const size_t posts_before = deployment.RequestsTo("POST", kStopStatePath).size();
  const auto signalled = std::chrono::steady_clock::now();
  const int status = SignalZone(SIGTERM, kStopBound + 10s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  quit = true;
  for (auto& t : load) t.join();

  EXPECT_EQ(status, 0) << ZoneLog();
  EXPECT_LT(took, kStopBound) << ZoneLog();
  const auto posts = deployment.RequestsTo("POST", kStopStatePath);
  // Else nothing was queued when the signal came, and the case shows nothing.
  EXPECT_GT(posts.size(), posts_before) << "no post after the signal";
  std::multiset<int64_t> delivered;
  for (const auto& post : posts) {
    auto states = json::parse(post.body, nullptr, false);
    ASSERT_TRUE(states.is_array()) << post.body;
    for (const auto& s : states) delivered.insert(s.value("bytes", int64_t{-1}));
  }
  std::lock_guard lk(mu);
  EXPECT_TRUE(bad.empty()) << bad.size() << " answers other than 200, first: " << bad.front();
  ASSERT_GT(accepted.size(), 3u);
  std::vector<int64_t> lost;
  for (int64_t mark : accepted) {
    if (delivered.count(mark) == 0) lost.push_back(mark);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << accepted.size() << " states taken were never delivered\n"
                            << ZoneLog().substr(0, 4000);
  EXPECT_NE(ZoneLog().find("stopping on SIGTERM"), std::string::npos) << ZoneLog();
}

}  // namespace
}  // namespace zone::testing
