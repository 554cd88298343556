/*
 * Drives the HTTP client helpers against loopback servers and checks both what they return and
 * what they log. Most cases script a reply on the fixture's fake server, make one call and compare
 * the answer; the header test uses a raw socket recorder instead, because it has to see the exact
 * bytes sent. CallAPI yields a status or a response, while CallAPI2 yields a parsed JSON value and
 * an error that can both be set. Log checks need the capture to be in place before the call they
 * watch.
 */
#include "mirel/utils/http/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "mirel/tests/log_capture.h"
#include "testing/fake_http_server.h"

namespace mirel::http {
namespace {

using mirel_test::LogCapture;
using platform::Code;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;

FakeReply reply(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class MirelHttpTest : public ::testing::Test {
 protected:
  // The assertion is fatal, so a server that fails to start ends the test before its body runs.
  void SetUp() override { ASSERT_TRUE(fake_.Start().ok()); }
  void TearDown() override { fake_.Stop(); }
  std::string url(const std::string& path) const { return fake_.BaseUrl() + path; }
  FakeHttpServer fake_;
};

TEST(CanonicalHeaderKey, Cases) {
  // The first letter and each letter after a hyphen become capitals and the rest lower case. A
  // name with a space is not a valid header name and comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {{"x-us-token", "X-Us-Token"}, {"CONTENT-TYPE", "Content-Type"},
                                                       {"accept", "Accept"},         {"a--b", "A--B"},
                                                       {"bad name", "bad name"},     {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

TEST(StatusLine, Cases) {
  EXPECT_EQ(StatusLine(404), "404 Not Found");
  EXPECT_EQ(StatusLine(401), "401 Unauthorized");
  // 599 has no standard reason phrase, so the text is the bare number with no trailing space.
  EXPECT_EQ(StatusLine(599), "599");
}

// Accepts one connection on 127.0.0.1, records the request's bytes up to
// the end of its body and answers 200.
class WireRecorder {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket already
  // listens when the constructor returns, so a client may connect before the thread reaches
  // accept; the connection waits in the backlog.
  WireRecorder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      ssize_t n;
      // One read may return only part of the request, so the bytes are gathered and the end is
      // looked for again after each read. Answering too early would leave the record short.
      while ((n = read(c, buf, sizeof buf)) > 0) {
        wire_.append(buf, static_cast<size_t>(n));
        auto end = wire_.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        auto cl = wire_.find("Content-Length: ");
        // The offset 16 skips "Content-Length: ", and stoul stops at the carriage return. For
        // "payload" the body is 7, so the loop ends once 7 bytes follow the blank line; without
        // the header the blank line itself ends the request.
        size_t body = cl == std::string::npos ? 0 : std::stoul(wire_.substr(cl + 16));
        if (wire_.size() >= end + 4 + body) break;
      }
      const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // The size less one leaves out the string's terminating null byte.
      [[maybe_unused]] ssize_t w = write(c, kOk, sizeof kOk - 1);
      close(c);
    });
  }
  // The shutdown wakes a thread still blocked in accept when no client ever came; otherwise the
  // join would wait forever. The join must precede the destruction of wire_, which the thread
  // writes to.
  ~WireRecorder() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/auth"; }
  // REQUIRES: the one request has been answered.
  const std::string& wire() const { return wire_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string wire_;
  std::thread thread_;
};

// Header pairs: an odd count sends nothing; names go out in canonical form;
// a later pair replaces an earlier one of the same name; empty values go
// out empty; no Content-Type is invented for the raw body.
TEST_F(MirelHttpTest, HeaderPairs) {
  fake_.Answer("POST", "/auth", reply(200, ""));
  auto odd = CallAPI("POST", url("/auth"), "", {"x-us-authtype", "1", "x-us-token"});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().message(), "syntax err: # header != # of values");
  // The fake server saw no request, so the odd list of three was refused before anything was sent.
  EXPECT_TRUE(fake_.Requests().empty());

  WireRecorder rec;
  auto r = CallAPI("POST", rec.url(), "payload",
                   {"x-us-token", "first", "X-US-TOKEN", "second", "accept-language", "", "time-zone", ""});
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->status, 200);
  const std::string& wire = rec.wire();
  EXPECT_NE(wire.find("\r\nX-Us-Token: second\r\n"), std::string::npos) << wire;
  EXPECT_EQ(wire.find("first"), std::string::npos) << wire;
  EXPECT_NE(wire.find("\r\nAccept-Language:"), std::string::npos) << wire;
  EXPECT_NE(wire.find("\r\nTime-Zone:"), std::string::npos) << wire;
  // Seven is the length of "payload".
  EXPECT_NE(wire.find("\r\nContent-Length: 7\r\n"), std::string::npos) << wire;
  EXPECT_EQ(wire.find("Content-Type"), std::string::npos) << wire;
  EXPECT_EQ(wire.substr(wire.size() - 7), "payload");
}

TEST_F(MirelHttpTest, AnswersByStatus) {
  fake_.Answer("GET", "/empty", reply(200, ""));
  fake_.Answer("GET", "/json", reply(200, R"({"ret":1})"));
  fake_.Answer("GET", "/garbled", reply(200, "{oops"));
  fake_.Answer("GET", "/denied", reply(401, R"({"errno":101,"errmsg":"no"})"));
  fake_.Answer("GET", "/broken", reply(500, "<html>down</html>"));

  LogCapture log;
  // An empty body with status 200 is a success without a value, so callers must test value before
  // they dereference it.
  Answer empty = CallAPI2("GET", url("/empty"), "");
  EXPECT_FALSE(empty.value.has_value());
  EXPECT_TRUE(empty.error.ok());

  Answer json = CallAPI2("GET", url("/json"), "");
  ASSERT_TRUE(json.value.has_value());
  EXPECT_EQ((*json.value)["ret"], 1);
  EXPECT_TRUE(json.error.ok());

  Answer garbled = CallAPI2("GET", url("/garbled"), "");
  // A 200 reply whose body does not parse counts as an error, and the body goes to the log.
  EXPECT_FALSE(garbled.value.has_value());
  EXPECT_FALSE(garbled.error.ok());
  EXPECT_TRUE(log.Has("body:{oops"));

  Answer denied = CallAPI2("GET", url("/denied"), "");
  ASSERT_TRUE(denied.value.has_value()) << "the peer's error document comes back";
  EXPECT_EQ((*denied.value)["errno"], 101);
  EXPECT_EQ(denied.error.message(), "401 Unauthorized");

  Answer broken = CallAPI2("GET", url("/broken"), "");
  EXPECT_FALSE(broken.value.has_value());
  // The HTML body is no JSON, so there is no value here, yet the error still carries the status
  // line rather than a parse message.
  EXPECT_EQ(broken.error.message(), "500 Internal Server Error");
  EXPECT_TRUE(log.Has("bodyNg:<html>down</html>"));

  Answer missing = CallAPI2("GET", url("/nothing-scripted"), "");
  EXPECT_EQ(missing.error.message(), "404 Not Found");
}

TEST_F(MirelHttpTest, TraceLineExceptForQuietUrls) {
  fake_.Answer("POST", "/transfer_private/api/v1/events", reply(200, ""));
  fake_.Answer("POST", "/alert", reply(200, ""));
  LogCapture log;
  (void)CallAPI2("POST", url("/transfer_private/api/v1/events"), "e");
  // This is checked before the second call, which does write such a line to the same capture.
  EXPECT_FALSE(log.Has("call api url:"));
  (void)CallAPI2("POST", url("/alert"), R"({"a":1})");
  EXPECT_TRUE(log.Has("call api url:" + url("/alert") + R"( post data:{"a":1})"));
}

TEST(MirelHttp, TransportErrorIsLoggedAndReturned) {
  LogCapture log;
  // Port 1 on loopback is expected to have no listener, so the connection is refused at once.
  Answer a = CallAPI2("GET", "http://127.0.0.1:1/x", "");
  EXPECT_FALSE(a.error.ok());
  EXPECT_FALSE(a.value.has_value());
  EXPECT_EQ(log.Count(LogLevel::kError), 1u);
  // The unsupported scheme is tried after the count above, so its own log lines cannot disturb it.
  EXPECT_FALSE(CallAPI("GET", "ftp://example/x", "").ok());
}

// The whole exchange is limited to 10 s: a peer that never answers must
// not hold the caller for longer.
TEST_F(MirelHttpTest, SilentPeerTimesOutAfterTenSeconds) {
  FakeReply slow = reply(200, "{}");
  // The reply is due half a second after the 10 s limit, so a client that keeps the limit never
  // sees it.
  slow.delay = std::chrono::milliseconds(10500);
  fake_.Answer("GET", "/slow", slow);
  auto start = std::chrono::steady_clock::now();
  Answer a = CallAPI2("GET", url("/slow"), "");
  auto took = std::chrono::steady_clock::now() - start;
  // A time-out (not the answer sent at 10.5 s) shows it gave up first; how
  // long after 10 s it returns depends on the machine's load.
  EXPECT_EQ(a.error.code(), Code::kTimeout) << a.error.ToString();
  // The bound sits 100 ms below the limit to allow for timer differences, while still catching a
  // client that gives up early.
  EXPECT_GE(took, std::chrono::milliseconds(9900));
}

}  // namespace
}  // namespace mirel::http
