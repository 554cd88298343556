// Task-state forwarding through the zone program, with fake transfer
// deployments: states reach "/zerin/api/v1/tasks/state" grouped by code
// name with a zone token the deployment can verify; states of tasks not
// mapped to the reporting node are dropped; failed deliveries are retried
// 10 times for a group with a task end and twice otherwise, about 1 s apart;
// groups a deployment refuses for its backlog are kept and sent again in
// order.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;

constexpr char kStatePath[] = "/zerin/api/v1/tasks/state";

json state(const std::string& code, const std::string& task, const std::string& segment, int st) {
  return json{{"manage_center_codename", code},
              {"task_id", task},
              {"file_id", "f-" + task},
              {"state", st},
              {"segment_id", segment},
              {"traffic", 1},
              {"bitrate", 2},
              {"bytes", 3},
              {"accu_bytes", 4},
              {"total_bytes", 5},
              {"total_traffic", 6},
              {"timestamp", 1700000000},
              {"storage_name", "disk1"},
              {"operation", 1}};
}

// A deployment that answers every state post with `status` and notes when
// each arrived.
class Deployment {
 public:
  explicit Deployment(int status) {
    EXPECT_TRUE(server_.Start().ok());
    server_.AnswerWith("POST", kStatePath, [this, status](const testing_util::RecordedRequest&) {
      std::lock_guard lock(mu_);
      times_.push_back(std::chrono::steady_clock::now());
      return FakeReply{
          status, {}, status == 200 ? "null" : R"({"errno":120,"errmsg":"internal service access failed"})"};
    });
  }
  // The server's workers stop first: a post recorded (and so awaited by the
  // test) may still be in the answer's callback, which writes times_.
  ~Deployment() { server_.Stop(); }
  std::string url() const { return server_.BaseUrl(); }
  std::vector<testing_util::RecordedRequest> posts() const { return server_.RequestsTo("POST", kStatePath); }
  bool waitFor(size_t n, std::chrono::seconds limit) { return server_.WaitForRequests(n, limit); }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// A deployment that never answers: its port listens but nothing accepts, so
// every post waits out the zone's time-out.
class SilentDeployment {
 public:
  SilentDeployment() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4096), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentDeployment() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The "Threads:" figure of a process's status.
int threadCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class ZoneForwardTest : public ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    if (HasFatalFailure()) return;
    Provision();
  }
  void mapTask(const std::string& task, const std::string& node) {
    ASSERT_TRUE(redis().Command({"SETEX", "zerin:zone:task:" + task + ":node", "60", node}).ok());
  }
  platform::http::ClientResponse post(const NodeCreds& node, const json& states) {
    return CallAsNode(node, "/nodes/tasks/state", states.dump());
  }
  // Polls the zone's log for `text` for up to 20 s.
  bool logHas(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (ZoneLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Catches states sent to the wrong deployment, split or reordered within a
// code name, forwarded for another node's task, or signed with a token the
// deployment cannot verify.
TEST_F(ZoneForwardTest, GroupsByCodeNameOnlyForTheTasksNode) {
  Deployment a(200), b(200);
  AddManageCenter("mcA", a.url());
  AddManageCenter("mcB", b.url() + "/");
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  NodeCreds other = RegisterNode();
  mapTask("T1", node.id);
  mapTask("T2", node.id);
  mapTask("T3", other.id);
  mapTask("T4", node.id);

  json batch = json::array({state("mcA", "T1", "", 1), state("mcB", "T2", "f-T2-1", 1), state("mcA", "T1", "f-T1-1", 1),
                            state("mcA", "T3", "", 2), state("mcA", "T9", "", 2), state("nosuch", "T4", "", 1)});
  auto r = post(node, batch);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");

  ASSERT_TRUE(a.waitFor(1, std::chrono::seconds(20)));
  ASSERT_TRUE(b.waitFor(1, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto to_a = a.posts();
  auto to_b = b.posts();
  ASSERT_EQ(to_a.size(), 1u);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_EQ(json::parse(to_a[0].body), json::array({batch[0], batch[2]}));
  EXPECT_EQ(json::parse(to_b[0].body), json::array({batch[1]}));

  const std::string auth = to_a[0].Header("Authorization");
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u);
  platform::jwt::VerifyOptions opt;
  opt.issuer = kZoneId;
  opt.audience = "mcA";
  opt.require_exp = true;
  opt.require_iat = true;
  auto v = platform::jwt::VerifyHs256(auth.substr(7), std::string(kKeySalt) + kZoneKey, opt);
  EXPECT_TRUE(v.ok()) << v.message;
  auto cached = redis().Get("zerin:mc:mcA:token");
  ASSERT_TRUE(cached.ok() && *cached);
  EXPECT_EQ(**cached, auth.substr(7));
  opt.audience = "mcB";
  EXPECT_TRUE(
      platform::jwt::VerifyHs256(to_b[0].Header("Authorization").substr(7), std::string(kKeySalt) + kZoneKey, opt)
          .ok());

  const std::string log = ZoneLog();
  EXPECT_NE(log.find("task state of task 'T3' from node " + node.id + " dropped: task runs on node " + other.id),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("task state of task 'T9' from node " + node.id + " dropped: task is not mapped"),
            std::string::npos);
  // The "nosuch" group fails on its own forwarding thread, in its own time.
  EXPECT_TRUE(logHas("task states to 'nosuch' failed (attempt 1 of 2): not found: model not existed")) << ZoneLog();

  // The other node may report its own task.
  ASSERT_EQ(post(other, json::array({state("mcA", "T3", "", 2)})).status, 200);
  ASSERT_TRUE(a.waitFor(2, std::chrono::seconds(20)));

  // Bodies that are not arrays of state objects; an empty batch is fine.
  EXPECT_EQ(post(node, json::object()).status, 400);
  EXPECT_EQ(post(node, json::array({nullptr})).status, 400);
  EXPECT_EQ(post(node, json::array({1})).status, 400);
  EXPECT_EQ(post(node, json::array()).status, 200);
  EXPECT_EQ(CallAsNode(NodeCreds{}, "/nodes/tasks/state", "[]").status, 401);
}

// Catches the retry budget decided on the batch's size instead of its
// content, a segment's end given the small budget of running states, and
// retries fired without the pause.
TEST_F(ZoneForwardTest, RetryBudgets) {
  Deployment lone_end(500), segment(500), mixed(500), running(500);
  AddManageCenter("mcEnd", lone_end.url());
  AddManageCenter("mcSeg", segment.url());
  AddManageCenter("mcMix", mixed.url());
  AddManageCenter("mcRun", running.url());
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  for (const char* t : {"E1", "S1", "M1", "M2", "R1"}) mapTask(t, node.id);

  json batch =
      json::array({state("mcEnd", "E1", "", 2), state("mcSeg", "S1", "f-S1-1", 2), state("mcMix", "M1", "f-M1-1", 1),
                   state("mcMix", "M2", "", 3), state("mcRun", "R1", "f-R1-1", 1)});
  ASSERT_EQ(post(node, batch).status, 200);

  for (Deployment* d : {&lone_end, &segment, &mixed}) {
    ASSERT_TRUE(d->waitFor(10, std::chrono::seconds(20))) << d->posts().size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(lone_end.posts().size(), 10u);
  EXPECT_EQ(segment.posts().size(), 10u);
  EXPECT_EQ(mixed.posts().size(), 10u);
  EXPECT_EQ(running.posts().size(), 2u);
  auto times = lone_end.times();
  for (size_t i = 1; i < times.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
    EXPECT_GE(gap.count(), 900) << "attempt " << i;
  }
  EXPECT_NE(ZoneLog().find("attempt 10 of 10"), std::string::npos);
}

// Catches one thread started per batch and group (a deployment that is down
// held each for up to a minute: thousands of threads at a thousand nodes),
// a queue without bound, and one deployment's backlog delaying another's
// groups. Batches that do not fit are refused, so the node sends them again.
TEST_F(ZoneForwardTest, DeploymentOutageHoldsBoundedThreads) {
  SilentDeployment down;
  Deployment up(200);
  AddManageCenter("mcDown", down.url());
  AddManageCenter("mcUp", up.url());
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  mapTask("D1", node.id);
  mapTask("U1", node.id);
  const int base_threads = threadCount(pid());
  ASSERT_GT(base_threads, 0);

  constexpr int kBatches = 2000;
  constexpr int kSlack = 16;  // the workers of both deployments, and some
  const json to_down = json::array({state("mcDown", "D1", "f-D1-1", 1)});
  int accepted = 0, refused = 0, most_threads = 0;
  for (int i = 0; i < kBatches; ++i) {
    auto r = post(node, to_down);
    if (r.status == 200) {
      ++accepted;
    } else {
      ++refused;
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_EQ(json::parse(r.body, nullptr, false).value("errno", 0), 120) << r.body;
    }
    if (i % 100 == 0) most_threads = std::max(most_threads, threadCount(pid()));
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0) << "the queue of a deployment that is down has no bound";
  EXPECT_LE(most_threads, base_threads + kSlack) << "started with " << base_threads;

  // The other deployment's groups arrive while the first one's queue is full.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post(node, json::array({state("mcUp", "U1", "f-U1-1", 1)})).status, 200);
  }
  // Behind the full queue they would wait for many minutes.
  ASSERT_TRUE(up.waitFor(5, std::chrono::seconds(20)));
  EXPECT_LE(threadCount(pid()), base_threads + kSlack);
  EXPECT_TRUE(logHas("the queue of deployment 'mcDown' is full")) << ZoneLog().substr(0, 2000);
}

// Catches groups that a deployment refused for its backlog (503) dropped
// after the retry budget, or sent again behind later groups (a task's
// states then arrive out of order), and refused groups retried without the
// pause (a storm against a deployment that is already behind).
TEST_F(ZoneForwardTest, RefusedGroupsAreKeptAndSentAgainInOrder) {
  // Refused until every batch has been posted (so they all wait behind the
  // first), and at least twice.
  constexpr size_t kRefusals = 2;
  std::atomic<bool> posted_all{false};
  FakeHttpServer server;
  ASSERT_TRUE(server.Start().ok());
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> refused_at;
  std::vector<json> applied;  // states of the accepted posts, in arrival order
  server.AnswerWith("POST", kStatePath, [&](const testing_util::RecordedRequest& req) {
    std::lock_guard lock(mu);
    if (refused_at.size() < kRefusals || !posted_all) {
      refused_at.push_back(std::chrono::steady_clock::now());
      return FakeReply{503, {}, R"({"errno":155,"errmsg":"too many pending task states"})"};
    }
    for (const json& st : json::parse(req.body)) applied.push_back(st);
    return FakeReply{200, {}, ""};
  });
  AddManageCenter("mcBusy", server.BaseUrl());
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  mapTask("B1", node.id);
  mapTask("B2", node.id);

  // Running states only: the smallest budget (2 attempts) of all.
  constexpr int kBatches = 20;
  std::vector<json> sent;
  for (int i = 0; i < kBatches; ++i) {
    json st = state("mcBusy", i % 2 == 0 ? "B1" : "B2", "f-B-1", 1);
    st["bytes"] = i;  // the position, so the order shows
    sent.push_back(st);
    ASSERT_EQ(post(node, json::array({st})).status, 200);
  }
  posted_all = true;
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mu);
      if (applied.size() >= sent.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(mu);
  ASSERT_GE(refused_at.size(), kRefusals);
  EXPECT_EQ(applied, sent) << "every state once, in the order the node sent them";
  for (size_t i = 1; i < refused_at.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(refused_at[i] - refused_at[i - 1]);
    EXPECT_GE(gap.count(), 900) << "refusal " << i;
  }
  // The refused group alone, then all that waited behind it in one post.
  EXPECT_EQ(server.RequestsTo("POST", kStatePath).size(), refused_at.size() + 2)
      << "the groups waiting behind a refusal go in one post";
  EXPECT_NE(ZoneLog().find("refused (1 times), sent again"), std::string::npos) << ZoneLog().substr(0, 3000);
}

}  // namespace
}  // namespace zone::testing
