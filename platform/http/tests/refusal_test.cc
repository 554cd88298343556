// Requests the server refuses before routing them: a body over its route's
// limit (413 on the head alone) and JSON nested too deeply (400), with the
// default answers and a program's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/raw_socket.h"

namespace platform::http {
namespace {

using nlohmann::json;

std::string nested(size_t levels, bool arrays) {
  std::string open = arrays ? "[" : "{\"a\":";
  std::string close = arrays ? "]" : "}";
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + 1);
  for (size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

ClientResponse call(int port, const std::string& method, const std::string& target, std::string body,
                    Headers headers = {}) {
  ClientRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(port) + target;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.timeout = std::chrono::milliseconds(20000);
  auto rsp = Call(r);
  EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
  return rsp.ok() ? *rsp : ClientResponse{};
}

// Catches: a deeply nested body handed to middlewares, handlers or hooks
// that recurse once per level (a stack overflow without credentials), a
// refusal that depends on the declared Content-Type, or a bound so tight
// that ordinary bodies are refused.
TEST(ServerRefusal, DeepJsonIsRefusedBeforeAnyMiddleware) {
  Server s;
  std::atomic<int> reached{0};
  std::mutex mu;
  std::vector<std::string> log;
  s.SetAccessLog([&](const Request& req, const Response& res, std::chrono::nanoseconds) {
    std::lock_guard<std::mutex> lk(mu);
    log.push_back(req.Path() + " " + std::to_string(res.status()) + " " + res.error());
  });
  s.Use([&](Request&, Response&, const Next& next) {
    ++reached;
    next();
  });
  s.Root().Post("/in", [](Request& req, Response& res) { res.SetJson(200, req.Body().size()); });
  s.Root().Get("/in", [](Request&, Response& res) { res.SetJson(200, "get"); });
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());

  for (size_t levels : {size_t{1000}, size_t{100000}}) {
    for (bool arrays : {true, false}) {
      for (const char* type : {"application/json", "text/plain"}) {
        const std::string what = std::to_string(levels) + (arrays ? " arrays " : " objects ") + type;
        ClientResponse rsp = call(*port, "POST", "/in", nested(levels, arrays), {{"Content-Type", type}});
        EXPECT_EQ(rsp.status, 400) << what;
        EXPECT_EQ(rsp.body, R"({"message":"Bad Request"})") << what;
      }
    }
  }
  EXPECT_EQ(reached.load(), 0);
  // At the bound, and brackets inside strings, pass.
  std::string at_bound = nested(kMaxJsonDepth, true);
  EXPECT_EQ(call(*port, "POST", "/in", at_bound).body, std::to_string(at_bound.size()));
  std::string quoted = "\"" + std::string(5000, '[') + "\"";
  EXPECT_EQ(call(*port, "POST", "/in", quoted).status, 200);
  EXPECT_EQ(reached.load(), 2);
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "/in 400 request body nested deeper than 512 levels");
}

// Catches: a program's refusal answer not used (the default shape instead
// of the program's), or a refusal handler that throws taking the answer.
TEST(ServerRefusal, ProgramAnswersItsRefusals) {
  ServerOptions o;
  o.max_body_bytes = 4096;
  Server s(o);
  std::atomic<bool> fail{false};
  s.SetRefusalHandler([&](Request&, Response& res, Refusal why) {
    if (fail) throw std::runtime_error("refusal handler failed");
    res.SetJson(res.status(), json{{"errno", why == Refusal::kBodyTooLarge ? 1 : 2}, {"errmsg", "refused"}});
  });
  s.Root().Post("/in", [](Request&, Response& res) { res.SetJson(200, "in"); });
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());

  ClientResponse big = call(*port, "POST", "/in", std::string(8192, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(json::parse(big.body), json({{"errno", 1}, {"errmsg", "refused"}}));
  ClientResponse deep = call(*port, "POST", "/in", nested(600, true));
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(json::parse(deep.body), json({{"errno", 2}, {"errmsg", "refused"}}));
  fail = true;
  EXPECT_EQ(call(*port, "POST", "/in", nested(600, true)).body, R"({"message":"Bad Request"})");
  EXPECT_EQ(call(*port, "POST", "/in", std::string(8192, 'x')).body, R"({"message":"Payload Too Large"})");
}

// Catches: one limit for every route (a sign-in route reading what an upload
// may), a subgroup not taking its parent's limit, a percent-encoded path
// escaping its route's limit, chunked bodies not held to it.
TEST(ServerRefusal, EachRouteGroupHasItsBodyLimit) {
  ServerOptions o;
  o.max_body_bytes = 256 * 1024;
  Server s(o);
  auto size = [](Request& req, Response& res) { res.SetJson(200, req.Body().size()); };
  RouteGroup small = s.Group("/small");
  small.SetBodyLimit(64 * 1024);
  small.Post("/in", size);
  small.Group("/sub").Post("/in", size);
  RouteGroup big = s.Group("/big");
  big.SetBodyLimit(4 << 20);
  big.Post("/in", size);
  s.Root().Post("/other", size);
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());

  struct Case {
    const char* target;
    size_t bytes;
    int want;
  } cases[] = {
      {"/small/in", 64 * 1024, 200},       {"/small/in", 64 * 1024 + 1, 413}, {"/small/sub/in", 64 * 1024 + 1, 413},
      {"/sm%61ll/in", 64 * 1024 + 1, 413}, {"/other", 256 * 1024, 200},       {"/other", 256 * 1024 + 1, 413},
      {"/nowhere", 256 * 1024 + 1, 413},   {"/big/in", 3 << 20, 200},         {"/big/in", (4 << 20) + 1, 413},
  };
  for (const auto& c : cases) {
    ClientResponse rsp = call(*port, "POST", c.target, std::string(c.bytes, 'x'));
    EXPECT_EQ(rsp.status, c.want) << c.target << " " << c.bytes;
  }
  std::string chunk(40 * 1024, 'y');
  std::string chunked = "POST /small/in HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 2; ++i) chunked += "a000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(http_test::RawStatus(http_test::RawExchange(*port, chunked)), 413);
  EXPECT_EQ(call(*port, "POST", "/big/in", chunk + chunk).status, 200);
}

int connectRefusal(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server writes until it closes (or 10 s pass).
std::string readAll(int fd) {
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

// Catches: a declared 60 MiB body read (or waited for) before the 413, and
// a connection reset under a client still sending its body, which then
// never reads the answer.
TEST(ServerRefusal, OverlongBodyIsAnsweredOnItsHeadAndDrained) {
  Server s;
  RouteGroup small = s.Group("/small");
  small.SetBodyLimit(64 * 1024);
  small.Post("/in", [](Request&, Response& res) { res.SetJson(200, "in"); });
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  const size_t body_bytes = size_t{60} << 20;
  const std::string head = "POST /small/in HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body_bytes) + "\r\n\r\n";

  // The head alone: the answer comes though no byte of the body does.
  int fd = connectRefusal(*port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer = readAll(fd);
  ::close(fd);
  EXPECT_EQ(http_test::RawStatus(answer), 413) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;

  // The whole body sent at once: every byte goes, and the answer is read.
  fd = connectRefusal(*port);
  ASSERT_GE(fd, 0);
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    std::string block(1 << 20, 'x');
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
    for (size_t left = body_bytes; left > 0;) {
      ssize_t n = ::send(fd, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
      if (n <= 0) return;
      left -= static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  answer = readAll(fd);
  sender.join();
  ::close(fd);
  EXPECT_EQ(http_test::RawStatus(answer), 413) << answer;
  EXPECT_EQ(sent.load(), body_bytes);
  // And the server serves on.
  EXPECT_EQ(call(*port, "POST", "/small/in", "{}").status, 200);
}

}  // namespace
}  // namespace platform::http
