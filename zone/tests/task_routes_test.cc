// The task routes through the zone program, with fake nodes on loopback
// addresses of their own (127.0.0.N:9008) and deployments signing their
// tokens as the transfer service does: what reaches the node, what the
// deployment is answered, and which node gets each stop and deletion.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "zone/tests/fake_node.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;
using testing_util::FakeReply;
using testing_util::RecordedRequest;

constexpr char kUpload[] = "/node/api/v1/upload";
constexpr char kDownload[] = "/node/api/v1/download";
constexpr char kKestoTest[] = "/node/api/v1/kesto_test";
constexpr char kStop[] = "/node/api/v1/tasks/stop";
constexpr char kFiles[] = "/node/api/v1/files";

json parse(const std::string& text) { return json::parse(text, nullptr, false); }

// A fake node that answers uploads and downloads as a node does: the task
// id of the request, a port, and for an upload the file's storage URL (its
// own when it has one, else one on this node's disk1).
class Node {
 public:
  Node() {
    auto s = fake.Start();
    EXPECT_TRUE(s.ok()) << s.ToString();
    fake.AnswerWith("POST", kUpload, [this](const RecordedRequest& r) { return taskReply(r, true); });
    fake.AnswerWith("POST", kDownload, [this](const RecordedRequest& r) { return taskReply(r, false); });
    fake.Answer("POST", kStop, FakeReply{200, {}, "null"});
    fake.Answer("DELETE", kFiles, FakeReply{200, {}, "null"});
  }
  FakeReply taskReply(const RecordedRequest& r, bool upload) {
    auto req = parse(r.body);
    json rsp{{"task_id", req.value("task_id", "")}, {"port", 40001}, {"max_bitrate", req.value("max_bitrate", 0)}};
    if (upload) {
      std::string url = req["file"].value("Storage", "");
      if (url.empty()) url = "fs://zone-under-test/" + id + "/disk1/p/" + req["file"].value("Id", "");
      rsp["storage_url"] = url;
    }
    if (!host.empty()) rsp["host"] = host;
    return FakeReply{200, {}, rsp.dump()};
  }
  FakeNode fake;
  std::string id;
  std::string host;  // what the node puts in "host"
};

class ZoneTaskRoutesTest : public ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    if (HasFatalFailure()) return;
    Provision();
    AddManageCenter("mc-a", "http://127.0.0.1:1");
    AddManageCenter("mc-b", "http://127.0.0.1:1");
    WriteProfile("[api]\ntrusted_proxies = 127.0.0.1\n");
    StartZone();
  }

  // Registers the fake node from its own address and logs it in with an
  // fs storage "disk1".
  void join(Node& node, int priority = 0) {
    auto reg = Call("POST", "/nodes/register",
                    json{{"type", "common"}, {"priority", priority}, {"register_secret", kRegisterSecret}}.dump(),
                    {{"X-Forwarded-For", node.fake.addr()}});
    ASSERT_EQ(reg.status, 200) << reg.body;
    NodeCreds creds;
    creds.id = parse(reg.body).value("node_id", "");
    creds.password = parse(reg.body).value("password", "");
    Login(&creds);
    node.id = creds.id;
  }
  platform::http::ClientResponse as(const std::string& codename, const std::string& method, const std::string& path,
                                    const std::string& body) {
    return Call(method, path, body, {{"Authorization", "Bearer " + DeploymentToken(codename)}});
  }
  static json uploadReq(const std::string& task, const std::string& file, const std::string& storage = "") {
    return json{{"manage_center_codename", "mc-a"},
                {"task_id", task},
                {"user_id", "u1"},
                {"file", {{"Id", file}, {"size", 100}, {"Storage", storage}, {"NumSegs", 1}, {"SegStartNo", 1}}},
                {"segments", {file + "-1"}},
                {"max_bitrate", 1000000},
                {"Size", 100},
                {"last_storage_url", ""}};
  }
  // Uploads `file` to its place on node n as `codename` under task `task`.
  void place(const std::string& codename, const std::string& task, const std::string& file, const Node& n) {
    auto r = as(codename, "POST", "/upload", uploadReq(task, file, fileUrl(n, file)).dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static std::string fileUrl(const Node& n, const std::string& file) {
    return "fs://zone-under-test/" + n.id + "/disk1/p/" + file;
  }
  static void expectError(const platform::http::ClientResponse& r, int status, int code) {
    EXPECT_EQ(r.status, status) << r.body;
    auto j = parse(r.body);
    EXPECT_EQ(j.is_object() ? j.value("errno", 0) : 0, code) << r.body;
  }
};

// Catches an empty host answered when the node has no public address, the
// public address not preferred, a host the node filled in overwritten, the
// zone's choice of storage not passed on, and node calls without the
// node's bearer token.
TEST_F(ZoneTaskRoutesTest, AnswersCarryTheNodesAddress) {
  Node a;
  join(a);
  auto r = as("mc-a", "POST", "/upload", uploadReq("t1", "f1").dump());
  ASSERT_EQ(r.status, 200) << r.body << ZoneLog();
  EXPECT_EQ(parse(r.body).value("host", ""), a.fake.addr());
  EXPECT_EQ(parse(r.body).value("storage_url", ""), fileUrl(a, "f1"));
  auto sent = a.fake.RequestsTo("POST", kUpload);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization").rfind("Bearer ", 0), 0u);
  EXPECT_EQ(parse(sent[0].body).value("task_id", ""), "t1");

  ASSERT_TRUE(zoneDb().Exec("UPDATE `node` SET `public_ip` = '198.51.100.7' WHERE `id` = ?", a.id).ok());
  r = as("mc-a", "POST", "/download",
         json{{"task_id", "t2"}, {"file", {{"Id", "f1"}, {"Storage", fileUrl(a, "f1")}}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r.body).value("host", ""), "198.51.100.7");

  a.host = "node.example";
  r = as("mc-a", "POST", "/upload", uploadReq("t3", "f3").dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r.body).value("host", ""), "node.example");

  a.fake.Answer("POST", kKestoTest, FakeReply{200, {}, R"({"task_id":"k1","port":40002,"operation":2})"});
  r = as("mc-a", "POST", "/kesto_test", json{{"task_id", "k1"}, {"operation", 2}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r.body).value("host", ""), "198.51.100.7");
}

// Catches a node's own error rewritten, a hanging or babbling node
// answered with anything but 147, a failed choice with anything but 148,
// and bad bodies or missing tokens reaching a node.
TEST_F(ZoneTaskRoutesTest, FailuresMapToTheirErrors) {
  Node a;
  join(a);
  const std::string on_a = fileUrl(a, "f1");
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    FakeReply node;  // the node's answer to the upload
    int status;
    int code;
  };
  const std::vector<Case> cases = {
      {"node's own error", "/upload", uploadReq("t1", "f1", on_a).dump(),
       FakeReply{500, {}, R"({"errno":153,"errmsg":"no storage space"})"}, 500, 153},
      {"node answers nonsense", "/upload", uploadReq("t2", "f1", on_a).dump(), FakeReply{200, {}, "<html>"}, 500, 147},
      {"node hangs", "/upload", uploadReq("t3", "f1", on_a).dump(),
       FakeReply{200, {}, "{}", "application/json", std::chrono::milliseconds(6500)}, 500, 147},
      {"unknown node", "/upload",
       uploadReq("t4", "f1", "fs://zone-under-test/000000000000000000000000/disk1/p/f1").dump(), FakeReply{}, 500, 148},
      {"unknown storage type", "/download", json{{"file", {{"Storage", "tape://z/n/s/x"}}}}.dump(), FakeReply{}, 500,
       148},
      {"body not JSON", "/upload", "{", FakeReply{}, 400, 107},
      {"test body not an object", "/kesto_test", "[]", FakeReply{}, 400, 107},
      {"stop body not a list", "/tasks/stop", R"({"a":1})", FakeReply{}, 400, 107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.fake.Answer("POST", kUpload, c.node);
    expectError(as("mc-a", "POST", c.path, c.body), c.status, c.code);
  }
  expectError(Call("POST", "/upload", uploadReq("t5", "f1").dump()), 401, 101);
  EXPECT_EQ(a.fake.RequestsTo("POST", kUpload).size(), 3u);
  EXPECT_NE(ZoneLog().find("model not existed"), std::string::npos);  // the log names the failure
}

// Catches a stop that needs a state report first (the task was only just
// dispatched), ids grouped wrongly, unroutable ids not reported, and a
// deployment stopping another deployment's task.
TEST_F(ZoneTaskRoutesTest, StopReachesTheDispatchingNode) {
  Node a;
  Node b;
  join(a);
  join(b);
  for (auto [task, file, node] : {std::tuple{"ta1", "f1", &a}, {"ta2", "f2", &a}, {"tb1", "f3", &b}}) {
    place("mc-a", task, file, *node);
  }

  auto r = as("mc-a", "POST", "/tasks/stop", json{"ta1", "never-seen", "tb1", "ta2"}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r.body), (json{{"unrouted", {"never-seen"}}}));
  ASSERT_TRUE(a.fake.WaitFor("POST", kStop, 1));
  ASSERT_TRUE(b.fake.WaitFor("POST", kStop, 1));
  EXPECT_EQ(parse(a.fake.RequestsTo("POST", kStop)[0].body), (json{"ta1", "ta2"}));
  EXPECT_EQ(parse(b.fake.RequestsTo("POST", kStop)[0].body), (json{"tb1"}));

  r = as("mc-b", "POST", "/tasks/stop", json{"ta1"}.dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(parse(r.body), (json{{"unrouted", {"ta1"}}}));
  r = as("mc-a", "POST", "/tasks/stop", json::array().dump());
  EXPECT_EQ(r.body, "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(a.fake.RequestsTo("POST", kStop).size(), 1u);
  EXPECT_NE(ZoneLog().find("task ta1 is not a task of 'mc-b'"), std::string::npos);
}

// Catches deletions sent per file instead of per node, an unparsable URL
// stopping the others, a deployment deleting another one's files, and the
// route waiting for the nodes.
TEST_F(ZoneTaskRoutesTest, DeletionGroupsFilesPerNode) {
  Node a;
  Node b;
  join(a);
  join(b);
  for (auto [task, file, node] : {std::tuple{"t1", "f1", &a}, {"t2", "f2", &a}, {"t3", "f3", &b}}) {
    place("mc-a", task, file, *node);
  }
  place("mc-b", "t4", "f4", a);

  auto file = [](const std::string& id, const std::string& url) { return json{{"Id", id}, {"Storage", url}}; };
  json files = json::array({file("f1", fileUrl(a, "f1")), file("bad", "no url"), file("f3", fileUrl(b, "f3")),
                            file("f4", fileUrl(a, "f4")), file("f2", fileUrl(a, "f2"))});
  // Node A holds its answer until the route has answered.
  std::promise<void> answered;
  std::shared_future<void> released = answered.get_future().share();
  a.fake.AnswerWith("DELETE", kFiles, [released](const RecordedRequest&) {
    released.wait_for(std::chrono::seconds(10));
    return FakeReply{200, {}, "null"};
  });
  auto r = as("mc-a", "DELETE", "/files", files.dump());
  answered.set_value();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  ASSERT_TRUE(a.fake.WaitFor("DELETE", kFiles, 1));
  ASSERT_TRUE(b.fake.WaitFor("DELETE", kFiles, 1));
  auto ids = [](const RecordedRequest& req) {
    std::vector<std::string> out;
    for (const auto& f : parse(req.body)) out.push_back(f.value("Id", ""));
    return out;
  };
  EXPECT_EQ(ids(a.fake.RequestsTo("DELETE", kFiles)[0]), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(ids(b.fake.RequestsTo("DELETE", kFiles)[0]), (std::vector<std::string>{"f3"}));
  EXPECT_NE(ZoneLog().find("file:no url not deleted: not a file of 'mc-a'"), std::string::npos);
  EXPECT_NE(ZoneLog().find("/p/f4 not deleted: not a file of 'mc-a'"), std::string::npos);
}

// Catches a retry-list entry removed when it is taken rather than after the
// node's answer: a zone killed (kill -9) while the node had not answered
// lost that deletion. The entries are made due by hand where the test would
// otherwise wait out the retry interval and the lease of the dead process.
TEST_F(ZoneTaskRoutesTest, DeletionRetryOutlivesAZoneKilledMidSend) {
  constexpr char kRetryList[] = "zerin:zone:file_deletions";
  Node a;
  join(a);
  place("mc-a", "t1", "f1", a);
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  a.fake.AnswerWith("DELETE", kFiles, [&calls, released](const RecordedRequest&) {
    const int n = ++calls;
    if (n == 1) return FakeReply{500, {}, R"({"errno":100,"errmsg":"disk busy"})"};
    if (n == 2) released.wait_for(std::chrono::seconds(30));  // the zone dies before this answer
    return FakeReply{200, {}, "null"};
  });
  auto pending = [&] {
    auto r = redis().ZRangeByScore(kRetryList, "-inf", "+inf");
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<std::string>{};
  };
  auto dueNow = [&] {
    for (const auto& member : pending()) ASSERT_TRUE(redis().ZAdd(kRetryList, 0, member).ok());
  };
  auto waitPending = [&](size_t n) {
    for (int i = 0; i < 100 && pending().size() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pending().size() == n;
  };

  auto r = as("mc-a", "DELETE", "/files", json::array({{{"Id", "f1"}, {"Storage", fileUrl(a, "f1")}}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(a.fake.WaitFor("DELETE", kFiles, 1));
  ASSERT_TRUE(waitPending(1)) << "the failed deletion was not queued\n" << ZoneLog();

  // Started again, the zone takes the due entry at once; the node holds its
  // answer and the zone is killed meanwhile.
  StopZone();
  dueNow();
  StartZone();
  ASSERT_TRUE(a.fake.WaitFor("DELETE", kFiles, 2)) << ZoneLog();
  KillZone();
  EXPECT_EQ(pending().size(), 1u) << "the entry went before the node answered";

  // The lease of the dead process has run out: the next zone sends it.
  dueNow();
  StartZone();
  EXPECT_TRUE(a.fake.WaitFor("DELETE", kFiles, 3)) << ZoneLog();
  EXPECT_TRUE(waitPending(0)) << "the deletion stayed queued after the node's answer\n" << ZoneLog();
  EXPECT_EQ(calls.load(), 3);
  release.set_value();
}

}  // namespace
}  // namespace zone::testing
