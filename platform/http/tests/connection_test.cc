// The server under idle, slow, pipelined and too many connections, and the
// client's reuse of connections, over real loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/raw_socket.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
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

// Reads until the peer closes or `wait` passes; `closed` tells which.
std::string readUntilClosed(int fd, std::chrono::milliseconds wait, bool* closed) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + wait;
  *closed = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

ClientResponse get(int port, const std::string& path, std::chrono::milliseconds timeout = 5000ms) {
  ClientRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + path;
  r.timeout = timeout;
  auto rsp = Call(r);
  EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
  return rsp.ok() ? *rsp : ClientResponse{};
}

class Served {
 public:
  explicit Served(ServerOptions o) : server_(o) {
    server_.Root().Get("/ping", [](Request&, Response& res) { res.SetJson(200, "pong"); });
    server_.Root().Get("/port", [](Request& req, Response& res) { res.SetJson(200, req.RemotePort()); });
    server_.Root().Post("/echo", [](Request& req, Response& res) { res.SetBody(req.Body(), "text/plain"); });
    auto port = server_.Start("127.0.0.1", 0);
    EXPECT_TRUE(port.ok()) << port.status().ToString();
    port_ = port.value_or(0);
  }
  int port() const { return port_; }

 private:
  Server server_;
  int port_ = 0;
};

// Catches: connections that hold a worker thread while they send nothing,
// or send a request a byte a second (the library's per-read time-out is
// renewed by every byte), so that a few hundred of them keep every other
// client from an answer.
TEST(ServerConnections, IdleAndSlowClientsDoNotStarveOthers) {
  ServerOptions o;
  o.threads = 2;
  o.head_timeout = 3s;
  o.keep_alive_timeout = 30s;
  Served s(o);

  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = connectTo(s.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // A request begun on a few of them and never finished.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(::send(idle[i], "GET /ping HTTP/1.1\r\n", 20, 0), 20);

  int slow = connectTo(s.port());
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    const std::string req = "GET /ping HTTP/1.1\r\nHost: slow\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
    for (char c : req) {
      if (stop || ::send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  std::this_thread::sleep_for(1500ms);  // the slow client is well under way
  for (int i = 0; i < 3; ++i) {
    ClientResponse rsp = get(s.port(), "/ping", 2000ms);
    EXPECT_EQ(rsp.status, 200);
    EXPECT_EQ(rsp.body, R"("pong")");
  }

  // The slow request had 3 s for all of it, however steadily it dripped.
  bool closed = false;
  std::string answer = readUntilClosed(slow, 10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(http_test::RawStatus(answer), 408) << answer;
  // So had the requests begun on the idle connections.
  answer = readUntilClosed(idle[0], 5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(http_test::RawStatus(answer), 408) << answer;
  stop = true;
  drip.join();
  ::close(slow);
  for (int fd : idle) ::close(fd);
}

// Catches: an idle keep-alive connection held open for ever.
TEST(ServerConnections, IdleConnectionIsClosedAfterTheKeepAliveTimeout) {
  ServerOptions o;
  o.keep_alive_timeout = 300ms;
  Served s(o);
  int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  // One request answered, then nothing: the connection goes quietly.
  const std::string req = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  bool closed = false;
  std::string answer = readUntilClosed(fd, 5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(http_test::RawStatus(answer), 200);
  EXPECT_EQ(answer.find("408"), std::string::npos) << answer;
  ::close(fd);
}

// Catches: connections over the cap queued (holding the client until it
// times out) instead of being refused at once; the count of open
// connections not going down when they close.
TEST(ServerConnections, ExcessConnectionsAreRefusedAtOnce) {
  ServerOptions o;
  o.max_connections = 4;
  Served s(o);
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(connectTo(s.port()));
  // Let the loop take all four before the fifth arrives.
  std::this_thread::sleep_for(200ms);
  int extra = connectTo(s.port());
  ASSERT_GE(extra, 0);
  bool closed = false;
  std::string answer = readUntilClosed(extra, 3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(http_test::RawStatus(answer), 503) << answer;
  ::close(extra);

  for (int fd : open) ::close(fd);
  // Once the loop has seen them go, there is room again.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(s.port()) + "/ping";
    auto rsp = Call(r);
    status = rsp.ok() ? rsp->status : 0;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

// Catches: a second request sent behind the first on one connection lost
// or answered out of order; a client waiting for "100 Continue" left
// waiting.
TEST(ServerConnections, PipelinedRequestsAndExpectContinue) {
  Served s(ServerOptions{});
  int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  std::string two =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
  ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
  bool closed = false;
  std::string answer = readUntilClosed(fd, 5s, &closed);
  EXPECT_TRUE(closed);
  size_t first = answer.find("\r\n\r\nfirst");
  size_t second = answer.find("\r\n\r\nsecond");
  EXPECT_NE(first, std::string::npos) << answer;
  EXPECT_NE(second, std::string::npos) << answer;
  EXPECT_LT(first, second);
  ::close(fd);

  fd = connectTo(s.port());
  std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  ASSERT_EQ(::send(fd, "body", 4, 0), 4);
  answer = readUntilClosed(fd, 5s, &closed);
  EXPECT_EQ(http_test::RawStatus(answer), 200) << answer;
  EXPECT_NE(answer.find("\r\n\r\nbody"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  ::close(fd);
}

// Catches: every call opening a new connection; the shared connection
// cache unsafe under concurrent calls.
// Catches: the body of a GET (which httplib does not read) left in the
// input of a kept-alive connection and parsed as the next request, which
// then got an empty 400 (seen with reused client connections).
TEST(ServerConnections, BodyOfAGetIsNotTakenForTheNextRequest) {
  Served s(ServerOptions{});
  int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  std::string two =
      "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 13\r\n\r\n{\"operation\":"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
  ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
  bool closed = false;
  std::string answer = readUntilClosed(fd, 5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.find("400"), std::string::npos) << answer;
  EXPECT_NE(answer.find("pong"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\nsecond"), std::string::npos) << answer;
  ::close(fd);
}

// Catches: a request after a POST without a length read by the parser as
// that POST's body (it reads such a body to the end of the input) and then
// served a second time as the next request.
TEST(ServerConnections, RequestAfterAPostWithoutLengthIsServedOnce) {
  Served s(ServerOptions{});
  int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  std::string two =
      "POST /echo HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
  ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
  bool closed = false;
  std::string answer = readUntilClosed(fd, 5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.find("POST /echo"), std::string::npos) << answer;
  size_t second = answer.find("\r\n\r\nsecond");
  EXPECT_NE(second, std::string::npos) << answer;
  EXPECT_EQ(answer.find("\r\n\r\nsecond", second + 1), std::string::npos) << answer;
  size_t answers = 0;
  for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1)) ++answers;
  EXPECT_EQ(answers, 2u) << answer;
  ::close(fd);
}

// Catches: framing the parser reads another way (here a coding list that
// ends in "chunked", which the parser does not take for chunks) served,
// so that the bytes after the framer's end start a smuggled request.
TEST(ServerConnections, AmbiguousFramingIsRefusedAndNothingIsServed) {
  std::atomic<int> served{0};
  Server server{ServerOptions{}};
  server.Root().Post("/echo", [&](Request& req, Response& res) {
    ++served;
    res.SetBody(req.Body(), "text/plain");
  });
  server.Root().Get("/admin", [&](Request&, Response& res) {
    ++served;
    res.SetJson(200, "admin");
  });
  auto port = server.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok()) << port.status().ToString();
  const std::string cases[] = {
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 5\r\n\r\n"
      "0\r\n\r\nGET /admin HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length : 26\r\n\r\nGET /admin HTTP/1.1\r\nX: y\r\n\r\n",
  };
  for (const std::string& c : cases) {
    std::string answer = http_test::RawExchange(*port, c);
    EXPECT_EQ(http_test::RawStatus(answer), 400) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << answer;
  }
  EXPECT_EQ(served.load(), 0);
}

TEST(ClientConnections, CallsReuseConnectionsAndRunConcurrently) {
  Served s(ServerOptions{});
  std::string first = get(s.port(), "/port").body;
  EXPECT_EQ(get(s.port(), "/port").body, first);
  EXPECT_EQ(get(s.port(), "/port").body, first);

  std::mutex mu;
  std::set<std::string> ports;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ClientResponse rsp = get(s.port(), "/port");
        if (rsp.status == 200) ++ok;
        std::lock_guard lk(mu);
        ports.insert(rsp.body);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
  // At most one connection per thread at a time, and kept.
  EXPECT_LE(ports.size(), 8u + 1u);
}

}  // namespace
}  // namespace platform::http
