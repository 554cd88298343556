// Every public route of the transfer service, the zone and the node fed
// malformed JSON, wrong types, an oversized body, and missing or forged
// credentials: each answers with an error body of the system's shape and
// below 500, and all three keep serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/body_limit_setting.h"
#include "platform/http/client.h"
#include "testing/e2e/e2e_harness.h"
#include "testing/hostile_bodies.h"
#include "testing/raw_http.h"

namespace e2e {
namespace {

using nlohmann::json;

struct Route {
  std::string method;
  std::string path;
};

const std::vector<Route>& transferRoutes() {
  static const std::vector<Route> r = {
      {"POST", "/zerin/api/v1/files/5d00000000000000000000e2/transfer"},
      {"POST", "/zerin/api/v1/transfer_error"},
      {"POST", "/zerin/api/v1/tasks/state"},
      {"GET", "/zerin/api/v1/kesto_test/zones"},
      {"POST", "/zerin/api/v1/kesto_test/transfer"},
      {"POST", "/zerin/api/v1/packages"},
      {"GET", "/zerin/api/v1/packages"},
      {"GET", "/zerin/api/v1/packages/5e00000000000000000000e2"},
      {"PUT", "/zerin/api/v1/packages/5e00000000000000000000e2/files"},
      {"GET", "/zerin/api/v1/packages/5e00000000000000000000e2/files"},
      {"PUT", "/zerin/api/v1/packages/5e00000000000000000000e2/recipients"},
      {"DELETE", "/zerin/api/v1/packages/5e00000000000000000000e2"},
      {"DELETE", "/zerin/api/v1/packages"},
      {"POST", "/zerin/api/v1/packages/5e00000000000000000000e2/read"},
      {"POST", "/zerin/api/v1/packages/5e00000000000000000000e2/transfer"},
      {"GET", "/zerin/api/v1/files/5d00000000000000000000e2"},
      {"POST", "/zerin/api/v1/files_bunch/get"},
  };
  return r;
}

const std::vector<Route>& zoneRoutes() {
  static const std::vector<Route> r = {
      {"POST", "/zone/api/v1/nodes/register"},
      {"POST", "/zone/api/v1/nodes/login"},
      {"POST", "/zone/api/v1/nodes/logout"},
      {"POST", "/zone/api/v1/nodes/keepalive"},
      {"POST", "/zone/api/v1/nodes/tasks/state"},
      {"GET", "/zone/api/v1/nodenum"},
      {"POST", "/zone/api/v1/kickoffnodes"},
      {"GET", "/zone/api/v1/nodes"},
      {"GET", "/zone/api/v1/nodes/x"},
      {"PUT", "/zone/api/v1/nodes/x"},
      {"POST", "/zone/api/v1/download"},
      {"POST", "/zone/api/v1/upload"},
      {"POST", "/zone/api/v1/tasks/stop"},
      {"DELETE", "/zone/api/v1/files"},
      {"POST", "/zone/api/v1/kesto_test"},
  };
  return r;
}

const std::vector<Route>& nodeRoutes() {
  static const std::vector<Route> r = {
      {"POST", "/node/api/v1/upload"},     {"POST", "/node/api/v1/download"}, {"POST", "/node/api/v1/kesto_test"},
      {"POST", "/node/api/v1/tasks/stop"}, {"DELETE", "/node/api/v1/files"},  {"DELETE", "/node/api/v1/packages/x"},
  };
  return r;
}

struct Input {
  const char* what;
  std::string body;
  platform::http::Headers headers;
  bool signed_in = false;
};

std::vector<Input> inputs(const std::string& user_token) {
  const platform::http::Headers user{{"x-us-authtype", "app"}, {"x-us-token", user_token}};
  const platform::http::Headers forged{{"x-us-authtype", "app"},
                                       {"x-us-token", "5c00000000000000000000a1_forged"},
                                       {"Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.e30.forged"}};
  return {
      {"no credentials, malformed JSON", "{\"operation\":", {}},
      {"forged credentials", R"({"operation":"upload"})", forged},
      {"signed in, malformed JSON", "{\"operation\":", user, true},
      {"signed in, wrong types",
       R"({"operation":5,"segs":"x","receivers":{"a":1},"files":7,"task_id":[1],"op":5,"fileids":"x","with_segs":"y"})",
       user, true},
      {"signed in, a list", "[1,2,3]", user, true},
      // The services set no overall cap on a body's size, so an oversized
      // body is refused for what it holds: a title far over its limit and a
      // list of ids that is no list.
      {"signed in, 8 MiB body", "{\"title\":\"" + std::string(8 << 20, 'a') + "\",\"fileids\":\"x\"}", user, true},
  };
}

// Catches: a crash, a 5xx or a body not of the system's error shape
// ({"errno":..., "errmsg":...}) on input no client should send.
TEST_F(MainRoadTest, BadInputGetsClientErrorsAndServicesKeepServing) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  const std::string token = SessionOf(kUploader).token;
  std::vector<std::string> faults;
  auto sweep = [&](const std::string& base, const std::vector<Route>& routes) {
    for (const auto& route : routes) {
      for (const auto& in : inputs(token)) {
        // A GET reads no body: signed in, it is simply served.
        if (in.signed_in && route.method == "GET" && base == TransferUrl()) continue;
        platform::http::ClientRequest req;
        req.method = route.method;
        req.url = base + route.path;
        req.headers = in.headers;
        req.headers.emplace("Content-Type", "application/json");
        req.body = in.body;
        req.timeout = std::chrono::milliseconds(20000);
        auto r = platform::http::Call(req);
        const std::string where = route.method + " " + route.path + " (" + in.what + ")";
        if (!r.ok()) {
          faults.push_back(where + ": no answer: " + r.status().ToString());
          continue;
        }
        if (r->status >= 500 || r->status < 400) {
          faults.push_back(where + ": status " + std::to_string(r->status) + " " + r->body.substr(0, 120));
          continue;
        }
        json j = json::parse(r->body, nullptr, false);
        if (!j.is_object() || !j.contains("errno"))
          faults.push_back(where + ": body not an error: " + std::to_string(r->status) + " " + r->body.substr(0, 120));
      }
    }
  };
  sweep(TransferUrl(), transferRoutes());
  sweep(ZoneUrl(), zoneRoutes());
  sweep(NodeUrl(), nodeRoutes());
  std::string list;
  for (const auto& f : faults) list += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " answers out of shape:\n" << list;
  EXPECT_TRUE(AllRunning()) << Logs();

  // Still serving: the main road's first step answers.
  platform::http::ClientRequest alive;
  alive.url = ZoneUrl() + "/zone/api/v1/is_alive";
  auto is_alive = platform::http::Call(alive);
  ASSERT_TRUE(is_alive.ok());
  EXPECT_EQ(is_alive->status, 200);
}

// Catches: a body nested 70,000 levels or more killing a service through a
// walker that recurses per level (no credentials needed), a listener
// without the guard (the transfer service's internal one), a body over the
// limit read whole or reset instead of answered 413, and answers out of the
// system's error shape.
TEST_F(MainRoadTest, HostileBodiesOnEveryListener) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  struct Listener {
    std::string name, base, method, path;
    size_t limit;
  };
  const size_t record = platform::http::kRecordBodyBytes, sign_in = platform::http::kSmallBodyBytes;
  const std::vector<Listener> listeners = {
      {"transfer", InstanceUrl(0), "POST", "/zerin/api/v1/packages", record},
      {"transfer", InstanceUrl(0), "POST", "/zerin/api/v1/tasks/state", record},
      {"transfer internal", InternalUrl(0), "DELETE", "/transfer_private/api/v1/packages", record},
      {"zone", ZoneUrl(), "POST", "/zone/api/v1/nodes/register", sign_in},
      {"zone", ZoneUrl(), "POST", "/zone/api/v1/upload", record},
      {"node", NodeUrl(), "POST", "/node/api/v1/upload", record},
  };
  const json invalid = {{"errno", 107}, {"errmsg", "invalid param"}};
  auto send = [](const Listener& l, std::string body) {
    platform::http::ClientRequest req;
    req.method = l.method;
    req.url = l.base + l.path;
    req.headers.emplace("Content-Type", "application/json");
    req.body = std::move(body);
    req.timeout = std::chrono::milliseconds(20000);
    return platform::http::Call(req);
  };
  for (const auto& l : listeners) {
    const std::string where = l.name + " " + l.method + " " + l.path;
    for (const auto& hostile : testing_util::DeepJsonBodies()) {
      auto r = send(l, hostile.body);
      ASSERT_TRUE(r.ok()) << where << " " << hostile.what << ": " << r.status().ToString() << Logs();
      const int want = hostile.body.size() > l.limit ? 413 : 400;
      EXPECT_EQ(r->status, want) << where << " " << hostile.what << " " << r->body;
      EXPECT_EQ(json::parse(r->body, nullptr, false), invalid) << where << " " << hostile.what << " " << r->body;
    }
    auto big = send(l, std::string(l.limit + 1, ' '));
    ASSERT_TRUE(big.ok()) << where << ": " << big.status().ToString();
    EXPECT_EQ(big->status, 413) << where;
    EXPECT_EQ(json::parse(big->body, nullptr, false), invalid) << where << " " << big->body;
  }
  EXPECT_TRUE(AllRunning()) << Logs();
  platform::http::ClientRequest alive;
  alive.url = ZoneUrl() + "/zone/api/v1/is_alive";
  auto is_alive = platform::http::Call(alive);
  ASSERT_TRUE(is_alive.ok());
  EXPECT_EQ(is_alive->status, 200);
}

// Catches: framing the server refuses before parsing (a request line it
// cannot read, a bare CR in a header line, a request line or head too long)
// answered in the server library's shape or kept alive for the bytes after
// it, on any of the listeners, instead of {"errno":107,"errmsg":"invalid
// param"} with the refusal's status and the connection closed.
TEST_F(MainRoadTest, FramingRefusalsOnEveryListener) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  const json invalid = {{"errno", 107}, {"errmsg", "invalid param"}};
  auto portOf = [](const std::string& url) { return std::atoi(url.c_str() + url.rfind(':') + 1); };
  const std::pair<const char*, std::string> listeners[] = {
      {"transfer", InstanceUrl(0)}, {"transfer internal", InternalUrl(0)}, {"zone", ZoneUrl()}, {"node", NodeUrl()}};
  struct Row {
    std::string sent;
    int status;
  } rows[] = {
      {"POST /x HTTP/2.0\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"POST /x HTTP/1.1\r\nX-A: a\rContent-Length: 2\r\n\r\n{}GET /y HTTP/1.1\r\n\r\n", 400},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET /x HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", 431},
  };
  for (const auto& [name, url] : listeners) {
    for (const Row& r : rows) {
      testing_util::RawReply reply = testing_util::RawSend(portOf(url), {r.sent});
      EXPECT_EQ(reply.status, r.status) << name << " " << reply.bytes.substr(0, 200);
      EXPECT_EQ(json::parse(reply.body, nullptr, false), invalid) << name << " " << reply.body;
      EXPECT_TRUE(reply.closed && reply.says_close) << name;
      EXPECT_EQ(reply.answers, 1) << name;
    }
  }
  EXPECT_TRUE(AllRunning()) << Logs();
}

}  // namespace
}  // namespace e2e
