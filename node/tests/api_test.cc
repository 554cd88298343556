// The node API over loopback with a fake task layer behind it.
#include "node/api/router.h"

#include <ctime>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/jwt/jwt.h"

namespace node::api {
namespace {

using nlohmann::json;
using transfer::Outcome;
namespace msg = transfer::msg;

// Tests the node's HTTP interface from outside: each test starts a server on a loopback port whose
// routes lead to a fake task layer. SetUp logs the identity in with kKey, and call signs its
// default token with the same key, so ordinary requests pass the token check. The tests then
// compare the HTTP answer and also tasks_.calls, which shows what got through to the task layer
// and in what order. Tests of refused access pass their own tokens or log the identity in again.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records every call; answers from what the test sets.
class FakeTasks final : public service::TaskLayer {
 public:
  void Start() override {}
  Outcome<msg::TaskRsp> CreateUploadTask(const msg::UploadReq& req) override {
    record("upload " + req.task_id);
    // The call is recorded before the error is returned, so a failing upload still shows up in
    // calls.
    if (upload_error) return *upload_error;
    msg::TaskRsp r;
    r.task_id = req.task_id;
    r.port = 40001;
    r.storage_url = "fs://z/n/data1/p/f";
    r.max_bitrate = req.max_bitrate;
    return r;
  }
  Outcome<msg::TaskRsp> CreateDownloadTask(const msg::DownloadReq& req) override {
    record("download " + req.task_id);
    // This is a plain platform status, not one of the shared transfer errors, so
    // TaskErrorsReachTheZone can watch it become errno 100 with status 500.
    return platform::Status(platform::Code::kNotFound, "path /x is not existed");
  }
  Outcome<msg::KestoTestTaskRsp> CreateKestoTestTask(const msg::KestoTestTaskReq& req) override {
    record("test " + req.task_id);
    msg::KestoTestTaskRsp r;
    r.task_id = req.task_id;
    r.port = 9999;
    r.max_duration = 30;
    return r;
  }
  Outcome<> StopTask(const std::string& id) override {
    record("stop " + id);
    return {};
  }
  Outcome<> DeleteFile(const msg::FileInfo& f) override {
    record("delete " + f.id);
    // The file's id selects the outcome: "bad" fails with a plain status, answered as 500 with
    // errno 100, and "escape" with a shared error, answered as 400 with errno 107. Any other id
    // succeeds.
    if (f.id == "bad") return platform::Status(platform::Code::kNotFound, "not found storage entry");
    if (f.id == "escape") return transfer::ErrInvalidParam;
    return {};
  }
  service::TaskLoad Load() override { return {}; }

  void record(std::string s) {
    // Handlers run on the server's side while the test thread waits in call, so appends are
    // locked. The tests read calls without the lock, after their requests have been answered.
    std::lock_guard<std::mutex> lk(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<transfer::Error> upload_error;
};

// Signs a token that expires exp_in seconds from now. A negative value gives one that has already
// expired: -3600 puts exp an hour in the past. Without with_exp the claim is left out and exp_in
// has no effect.
std::string token(const std::string& key, const std::string& iss, const std::string& aud, int64_t exp_in,
                  bool with_exp = true) {
  const int64_t now = std::time(nullptr);
  platform::jwt::Claims c;
  c.Set("iss", iss).Set("aud", aud).Set("iat", now);
  if (with_exp) c.Set("exp", now + exp_in);
  return *platform::jwt::SignHs256(c, key);
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_.SetLogin({"node-1", "zone-1", "node-token", kKey});
    RegisterRoutes(server_, &tasks_, &identity_, true);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // chosen port comes back in the result and call builds its URLs from it.
    auto p = server_.Start("127.0.0.1", 0);
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    port_ = *p;
  }
  platform::http::ClientResponse call(const std::string& method, const std::string& path, const std::string& body,
                                      const std::string& bearer) {
    platform::http::ClientRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/node/api/v1" + path;
    r.body = body;
    if (!body.empty()) r.headers.emplace("Content-Type", "application/json");
    if (!bearer.empty()) r.headers.emplace("Authorization", "Bearer " + bearer);
    auto rsp = platform::http::Call(r);
    // An ASSERT cannot be used in a function that returns a value, so a transport failure is
    // recorded here and an empty response is returned, which the caller can still examine.
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : platform::http::ClientResponse{};
  }
  platform::http::ClientResponse call(const std::string& method, const std::string& path, const std::string& body) {
    // The issuer is the zone and the audience is this node, matching the login made in SetUp.
    return call(method, path, body, token(kKey, "zone-1", "node-1", 300));
  }

  FakeTasks tasks_;
  service::NodeIdentity identity_;
  platform::http::Server server_;
  int port_ = 0;
};

TEST_F(ApiTest, TheSixRoutes) {
  auto up = call("POST", "/upload", R"({"task_id":"t1","max_bitrate":1000,"Size":5,"file":{"Id":"f"}})");
  EXPECT_EQ(up.status, 200);
  auto upBody = json::parse(up.body);
  EXPECT_EQ(upBody["task_id"], "t1");
  EXPECT_EQ(upBody["port"], 40001);
  EXPECT_EQ(upBody["storage_url"], "fs://z/n/data1/p/f");
  // The fake never sets host, so this shows that the field is still written as an empty string; a
  // missing key would read as null and fail the comparison.
  EXPECT_EQ(upBody["host"], "");

  auto test = call("POST", "/kesto_test", R"({"task_id":"t3","operation":1})");
  EXPECT_EQ(test.status, 200);
  EXPECT_EQ(json::parse(test.body)["port"], 9999);

  // The fake accepts any id, so the point here is that both elements of the array are passed on,
  // which the list of calls below confirms.
  auto stop = call("POST", "/tasks/stop", R"(["t1","unknown"])");
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.body, "null");

  auto del = call("DELETE", "/files", R"([{"Id":"a"},{"Id":"b"}])");
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "null");

  auto pkg = call("DELETE", "/packages/66aa00bb", "");
  EXPECT_EQ(pkg.status, 200);
  EXPECT_EQ(pkg.body, "null");

  // The package deletion leaves no entry, so its route answers without reaching a recording method
  // of the fake. The order also shows that the arrays are worked through from front to back.
  EXPECT_EQ(tasks_.calls,
            (std::vector<std::string>{"upload t1", "test t3", "stop t1", "stop unknown", "delete a", "delete b"}));
}

// Catches: task errors rewritten on their way out: a shared error must keep
// its status and errno, any other failure becomes 500/100 with its text.
TEST_F(ApiTest, TaskErrorsReachTheZone) {
  tasks_.upload_error = transfer::ErrNoStorage;
  auto up = call("POST", "/upload", R"({"task_id":"t1"})");
  EXPECT_EQ(up.status, 500);
  // Comparing parsed objects ignores the order of the keys but still fails on an extra or missing
  // one.
  EXPECT_EQ(json::parse(up.body), (json{{"errno", 153}, {"errmsg", "no storage space"}}));
  auto down = call("POST", "/download", R"({"task_id":"t2"})");
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(json::parse(down.body), (json{{"errno", 100}, {"errmsg", "path /x is not existed"}}));
}

// Catches: a failed deletion answered 200, the files after it skipped, or a
// later failure answered instead of the first.
TEST_F(ApiTest, DeleteFilesAnswersTheFirstFailure) {
  // The two failures map to different answers, 500 with 100 and 400 with 107, so the answer
  // reveals which of them was kept. The good file at the end shows that the loop goes on after
  // both.
  auto del = call("DELETE", "/files", R"([{"Id":"a"},{"Id":"bad"},{"Id":"escape"},{"Id":"c"}])");
  EXPECT_EQ(del.status, 500);
  EXPECT_EQ(json::parse(del.body), (json{{"errno", 100}, {"errmsg", "not found storage entry"}}));
  EXPECT_EQ(tasks_.calls, (std::vector<std::string>{"delete a", "delete bad", "delete escape", "delete c"}));
  tasks_.calls.clear();
  // On its own, the second kind of failure gets its own status, which proves that the 500 above
  // came from "bad" and is not a fixed answer for deletions.
  auto escape = call("DELETE", "/files", R"([{"Id":"escape"}])");
  EXPECT_EQ(escape.status, 400);
  EXPECT_EQ(json::parse(escape.body)["errno"], 107);
}

// Catches: bodies that are not the route's JSON reaching the task layer.
TEST_F(ApiTest, BadBodiesAre400With107) {
  // The bodies fail at different depths: text that is no JSON, nothing at all, a field of the
  // wrong type, an array where an object belongs or the reverse, and an array whose element has
  // the wrong type.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"POST", "/upload", "not json"},
      {"POST", "/upload", ""},
      {"POST", "/upload", R"({"Size":"x"})"},
      {"POST", "/download", "[1,2]"},
      {"POST", "/kesto_test", "{"},
      {"POST", "/tasks/stop", R"({"a":1})"},
      {"POST", "/tasks/stop", "[1]"},
      {"DELETE", "/files", R"({"Id":"a"})"},
      {"DELETE", "/files", ""},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    // The raw text is compared here, so the order of the keys and the spacing are fixed as well.
    EXPECT_EQ(r.body, R"({"errmsg":"invalid param","errno":107})") << c.path << " " << c.body;
  }
  EXPECT_TRUE(tasks_.calls.empty());
}

// Catches: any route reachable without the zone's token, and tokens that
// are signed by another key, for another node, by another zone, without exp
// or expired being accepted.
TEST_F(ApiTest, EveryRouteNeedsTheZonesToken) {
  // Apart from the first two, each token departs from a valid one in a single point, so a 401 can
  // be traced to that one check. The text in what names the case in a failure message.
  struct Tok {
    const char* what;
    std::string bearer;
  } bad[] = {
      {"none", ""},
      {"garbage", "abc.def.ghi"},
      {"other key", token(std::string(kKey) + "x", "zone-1", "node-1", 300)},
      {"other node", token(kKey, "zone-1", "node-2", 300)},
      {"other zone", token(kKey, "zone-2", "node-1", 300)},
      {"no exp", token(kKey, "zone-1", "node-1", 0, false)},
      {"expired", token(kKey, "zone-1", "node-1", -3600)},
  };
  // The bodies have the JSON shape their routes expect, an array for /tasks/stop and /files, so a
  // refusal here is due to the token and not to the body.
  struct Route {
    const char* method;
    const char* path;
    const char* body;
  } routes[] = {{"POST", "/upload", "{}"},     {"POST", "/download", "{}"}, {"POST", "/kesto_test", "{}"},
                {"POST", "/tasks/stop", "[]"}, {"DELETE", "/files", "[]"},  {"DELETE", "/packages/p1", ""}};
  for (const auto& r : routes) {
    for (const auto& t : bad) {
      auto rsp = call(r.method, r.path, r.body, t.bearer);
      EXPECT_EQ(rsp.status, 401) << r.path << " " << t.what;
      // The answer is the same for each bad token, so a caller cannot learn from it which check
      // failed.
      EXPECT_EQ(rsp.body, R"({"errmsg":"unauthorized","errno":101})") << r.path << " " << t.what;
    }
  }
  EXPECT_TRUE(tasks_.calls.empty());
  // Other schemes and a token valid but before any login.
  platform::http::ClientRequest basic;
  basic.method = "DELETE";
  basic.url = "http://127.0.0.1:" + std::to_string(port_) + "/node/api/v1/packages/p1";
  // The token itself is valid; only the scheme in front of it is wrong.
  basic.headers.emplace("Authorization", "Basic " + token(kKey, "zone-1", "node-1", 300));
  EXPECT_EQ(platform::http::Call(basic)->status, 401);
  identity_.SetLogin({"node-1", "zone-1", "", ""});
  EXPECT_EQ(call("DELETE", "/packages/p1", "").status, 401);
  // A new login's key replaces the old one.
  identity_.SetLogin({"node-1", "zone-1", "t", "new-key"});
  // The routes were registered once in SetUp, yet the new key works at once, so the check has to
  // read the identity on each request instead of keeping a copy of the key.
  EXPECT_EQ(call("DELETE", "/packages/p1", "", token("new-key", "zone-1", "node-1", 300)).status, 200);
  EXPECT_EQ(call("DELETE", "/packages/p1", "").status, 401);
}

}  // namespace
}  // namespace node::api
