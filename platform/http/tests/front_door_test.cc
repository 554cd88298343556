// The server's front door over raw loopback sockets: framing refused and the
// connection closed, every byte of a chunked body counted, control
// characters in header lines, deadlines by progress, the body budget, and
// the program's own shape on every refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "testing/raw_http.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_util::RawReply;
using testing_util::RawSend;

constexpr char kAfter[] = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";

// A server with an echo route, a small-limit route and a route that counts
// what was served, so that a row can tell what ran after its bytes.
class FrontDoor {
 public:
  // `setup` sets the server's handlers before it starts.
  explicit FrontDoor(ServerOptions o = options(), const std::function<void(Server&)>& setup = {}) : server_(o) {
    if (setup) setup(server_);
    server_.Root().Post("/echo", [this](Request& req, Response& res) {
      count(req.Path());
      res.SetBody(req.Body(), "text/plain");
    });
    RouteGroup small = server_.Group("/small");
    small.SetBodyLimit(64 * 1024);
    small.Post("/in", [this](Request& req, Response& res) {
      count(req.Path());
      res.SetJson(200, req.Body().size());
    });
    for (const char* path : {"/after", "/smuggle-cr", "/ping"})
      server_.Root().Get(path, [this](Request& req, Response& res) {
        count(req.Path());
        res.SetJson(200, "ok");
      });
    auto port = server_.Start("127.0.0.1", 0);
    EXPECT_TRUE(port.ok()) << port.status().ToString();
    port_ = port.value_or(0);
  }
  static ServerOptions options() {
    ServerOptions o;
    o.keep_alive_timeout = 1s;
    return o;
  }
  int port() const { return port_; }
  int served(const std::string& path) {
    std::lock_guard lk(mu_);
    return served_[path];
  }

 private:
  void count(const std::string& path) {
    std::lock_guard lk(mu_);
    ++served_[path];
  }
  Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, int> served_;
};

std::string chunkedHead(const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Catches each fault the probe of the front door found: framing the server
// answered with an empty 400 and kept the connection for (so the next bytes
// were served as a request), a bare CR or a NUL in a header line taken as
// part of a value (a front end that ends lines at CR sees a second
// request), chunk extensions and trailers outside the body limit or past
// the line bound when split over reads, a trailer answered "Connection:
// close" on a connection kept open; and, so the mends do not overreach, a
// tab in a value and extensions within bounds still served.
TEST(FrontDoor, TableOfRefusals) {
  FrontDoor s;
  const std::string ext4000(4000, 'e');
  std::string many_ext = chunkedHead("/small/in");
  for (int i = 0; i < 40; ++i) many_ext += "1;" + ext4000 + "\r\nx\r\n";
  many_ext += "0\r\n\r\n";
  std::string long_trailers = chunkedHead("/small/in") + "2\r\nhi\r\n0\r\n";
  for (int i = 0; i < 100; ++i) long_trailers += "X-T: " + std::string(1000, 't') + "\r\n";
  long_trailers += "\r\n";
  const std::string ext_line = "1;" + std::string(5000, 'e');
  std::string many_headers = "GET /after HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) many_headers += "X-" + std::to_string(i) + ": " + std::string(4000, 'h') + "\r\n";
  many_headers += "\r\n";

  struct Row {
    const char* what;
    std::vector<std::string> parts;  // sent in turn, then kAfter
    int status;
    bool kept;         // the connection stays open and kAfter is served
    const char* body;  // of the answer; "" for any
  } rows[] = {
      {"bare CR in a value",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nX-A: a\rContent-Length: 30\r\n\r\n"
        "GET /smuggle-cr HTTP/1.1\r\nHost: x\r\n\r\n"},
       400,
       false,
       R"({"message":"Bad Request"})"},
      {"NUL in a name",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length\0: 5\r\n\r\nhello"s},
       400,
       false,
       R"({"message":"Bad Request"})"},
      {"NUL in a value", {"GET /ping HTTP/1.1\r\nHost: x\0y\r\n\r\n"s}, 400, false, ""},
      {"C0 character in a value", {"GET /ping HTTP/1.1\r\nHost: x\x01y\r\n\r\n"}, 400, false, ""},
      {"DEL in a value", {"GET /ping HTTP/1.1\r\nHost: x\x7fy\r\n\r\n"}, 400, false, ""},
      {"tab in a value", {"GET /ping HTTP/1.1\r\nHost: x\ty\r\n\r\n"}, 200, true, ""},
      {"request line without a version", {"GET /x\r\n\r\n"}, 400, false, R"({"message":"Bad Request"})"},
      {"HTTP/2.0", {"GET /x HTTP/2.0\r\n\r\n"}, 400, false, ""},
      {"junk", {"junk\r\n\r\n"}, 400, false, ""},
      {"0", {"0\r\n\r\n"}, 400, false, ""},
      {"unknown method", {"BREW /x HTTP/1.1\r\n\r\n"}, 400, false, ""},
      {"two '?' in the target", {"GET /ping?a?b HTTP/1.1\r\n\r\n"}, 400, false, ""},
      {"60 KiB request line",
       {"GET /" + std::string(60 * 1024, 'a') + " HTTP/1.1\r\n\r\n"},
       414,
       false,
       R"({"message":"URI Too Long"})"},
      {"9 KiB header line",
       {"GET /ping HTTP/1.1\r\nX: " + std::string(9 * 1024, 'h') + "\r\n\r\n"},
       431,
       false,
       R"({"message":"Request Header Fields Too Large"})"},
      {"head over 64 KiB", {many_headers}, 431, false, ""},
      {"chunked body with a trailer",
       {chunkedHead("/echo") + "2\r\nhi\r\n0\r\nX-T: 1\r\n\r\n"},
       400,
       false,
       R"({"message":"Bad Request"})"},
      {"chunk extensions over the limit", {many_ext}, 413, false, R"({"message":"Payload Too Large"})"},
      {"trailers over the limit", {long_trailers}, 413, false, ""},
      {"5,000-byte extension in two parts",
       {chunkedHead("/echo") + ext_line.substr(0, 2500), ext_line.substr(2500) + "\r\nx\r\n0\r\n\r\n"},
       413,
       false,
       ""},
      {"5,000-byte extension at once", {chunkedHead("/echo") + ext_line + "\r\nx\r\n0\r\n\r\n"}, 413, false, ""},
      {"extensions within bounds",
       {chunkedHead("/echo") + "2;a=b;c=\"d\"\r\nhi\r\n1;x\r\n!\r\n0\r\n\r\n"},
       200,
       true,
       ""},
      {"chunk line with a bare CR", {chunkedHead("/echo") + "2;a\rb\r\nhi\r\n0\r\n\r\n"}, 400, false, ""},
  };
  for (const Row& row : rows) {
    const int after = s.served("/after");
    std::vector<std::string> parts = row.parts;
    parts.back() += kAfter;
    RawReply r = RawSend(s.port(), parts, 3s);
    EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.bytes.substr(0, 300);
    if (*row.body) {
      EXPECT_EQ(r.body, row.body) << row.what;
    }
    if (row.kept) {
      EXPECT_EQ(r.answers, 2) << row.what << "\n" << r.bytes.substr(0, 600);
      EXPECT_EQ(s.served("/after"), after + 1) << row.what;
    } else {
      EXPECT_TRUE(r.closed) << row.what;
      EXPECT_TRUE(r.says_close) << row.what << "\n" << r.bytes.substr(0, 300);
      EXPECT_EQ(r.answers, 1) << row.what << "\n" << r.bytes.substr(0, 600);
      EXPECT_EQ(s.served("/after"), after) << row.what;
    }
  }
  EXPECT_EQ(s.served("/smuggle-cr"), 0);
  EXPECT_EQ(s.served("/small/in"), 0);
}

// Catches: a refusal of the connection loop answered in the library's
// shape rather than the program's (its handler never asked, or asked
// without the head it needs for its cross-origin headers), and a refusal
// the access log never sees.
TEST(FrontDoor, LoopRefusalsTakeTheProgramsShape) {
  std::mutex mu;
  std::vector<std::string> seen, logged;
  FrontDoor s(FrontDoor::options(), [&](Server& server) {
    server.SetRefusalHandler([&](Request& req, Response& res, Refusal why) {
      std::lock_guard lk(mu);
      seen.push_back(std::to_string(static_cast<int>(why)) + " " + req.Method() + " " + req.Path().substr(0, 5));
      res.SetHeader("X-Origin", req.Header("Origin"));
      res.SetJson(res.status(), nlohmann::ordered_json{{"errno", 7}, {"errmsg", std::string(RefusalReason(why))}});
    });
    server.SetAccessLog([&](const Request& req, const Response& res, std::chrono::nanoseconds) {
      std::lock_guard lk(mu);
      logged.push_back(std::to_string(res.status()) + " " + req.Path().substr(0, 5) + " " + res.error());
    });
  });
  RawReply r = RawSend(s.port(), {"GET /ping HTTP/1.1\r\nOrigin: https://a.test\r\nX: a\x01\r\n\r\n"});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"errno":7,"errmsg":"Bad Request"})");
  EXPECT_NE(r.bytes.find("X-Origin: https://a.test\r\n"), std::string::npos) << r.bytes;
  r = RawSend(s.port(), {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(r.status, 414);
  EXPECT_EQ(r.body, R"({"errno":7,"errmsg":"URI Too Long"})");
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::to_string(static_cast<int>(Refusal::kBadFraming)) + " GET /ping");
  EXPECT_EQ(seen[1], std::to_string(static_cast<int>(Refusal::kUriTooLong)) + " GET /aaaa");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "400 /ping request framing not readable or ambiguous");
}

// Catches: a whole-request deadline (a slow link's upload refused however
// steadily it comes), a stalled body kept for ever, and a trickle that stays
// under the idle time-out while it sends almost nothing.
TEST(FrontDoor, BodiesHaveDeadlinesByProgress) {
  ServerOptions o = FrontDoor::options();
  o.head_timeout = 1s;
  o.head_max_timeout = 1s;
  o.body_idle_timeout = 700ms;
  o.body_grace = 1s;
  o.body_min_rate = 200;
  FrontDoor s(o);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n";
  // 3,000 bytes over 2.5 s, a piece every 250 ms: well past the head's
  // second, never idle, 1,200 bytes a second.
  std::vector<std::string> steady{head};
  for (int i = 0; i < 10; ++i) steady.push_back(std::string(300, 'a' + i));
  RawReply r = RawSend(s.port(), steady, 3s, 250ms);
  EXPECT_EQ(r.status, 200) << r.bytes.substr(0, 200);
  EXPECT_EQ(r.body.size(), 3000u);

  // Half the body, then nothing: refused once it has been idle too long.
  r = RawSend(s.port(), {head + std::string(1500, 'x')}, 3s);
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.body, R"({"message":"Request Timeout"})");
  EXPECT_TRUE(r.closed);

  // 10 bytes every 200 ms (50 a second): never idle, under the rate.
  std::vector<std::string> trickle{head};
  for (int i = 0; i < 25; ++i) trickle.push_back(std::string(10, 'z'));
  r = RawSend(s.port(), trickle, 3s, 200ms);
  EXPECT_EQ(r.status, 408);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(s.served("/echo"), 1);
}

// Catches: bodies held without bound across connections before any handler
// looked at them (unauthenticated clients taking the program's memory), a
// budget per listener where the program has several, and bytes never given
// back after a request is served or refused.
TEST(FrontDoor, BodyBudgetIsSharedAndGivenBack) {
  ServerOptions o = FrontDoor::options();
  o.body_budget = std::make_shared<BodyBudget>(256 * 1024);
  FrontDoor a(o), b(o);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 204800\r\n\r\n";
  std::thread holder;
  RawReply held;
  holder = std::thread([&] {
    held = RawSend(a.port(), {head + std::string(150 * 1024, 'h'), std::string(50 * 1024, 'h')}, 3s, 1500ms);
  });
  for (int i = 0; i < 200 && o.body_budget->held() < 150 * 1024; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(o.body_budget->held(), 150u * 1024);
  // A second body on the other listener does not fit beside the first.
  RawReply refused = RawSend(b.port(), {head + std::string(200 * 1024, 'r')}, 3s);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"message":"Service Unavailable"})");
  EXPECT_TRUE(refused.closed);
  holder.join();
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body.size(), 200u * 1024);
  // Given back once the workers are done with them (after they answered).
  auto drained = [&] {
    for (int i = 0; i < 200 && o.body_budget->held() > 0; ++i) std::this_thread::sleep_for(10ms);
    return o.body_budget->held();
  };
  EXPECT_EQ(drained(), 0u);
  RawReply again = RawSend(b.port(), {head + std::string(200 * 1024, 'r')}, 3s);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(drained(), 0u);
}

}  // namespace
}  // namespace platform::http
