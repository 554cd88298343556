// Caller authentication against the stand-in, the root user of the token
// and the order of the checks, on the program as a process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <thread>

#include "abacus/tests/abacus_fixture.h"

namespace abacus::testing {
namespace {

using namespace std::chrono_literals;

class AuthTest : public AbacusTest {};

const std::string kRootSum = "/zerin/api/v1/stat/root/sum?dt_start=2019-06-01&dt_end=2019-06-01";

// Catches answers other than 200 with a numeric "ret" of 1 authorising,
// a slow URL hanging the request, and headers missing from the call.
TEST_F(AuthTest, AnswersOfTheUrl) {
  auto s = StartReady();
  struct Case {
    testing_util::FakeReply reply;
    bool authorised;
  };
  // Only status 200 with an object whose "ret" is the number 1 authorises: 1.0 counts as 1, the
  // text "1" does not, and an "error" that is text spoils an otherwise good reply. The first case
  // succeeds, so the later refusals also show that cached figures are not given out without a new
  // check.
  const std::vector<Case> cases = {
      {{200, {}, R"({"ret":1})"}, true},
      {{200, {}, R"({"error":0,"ret":1.0})"}, true},
      {{200, {}, R"({"ret":"1"})"}, false},
      {{200, {}, R"({"ret":0})"}, false},
      {{200, {}, ""}, false},
      {{200, {}, "not json"}, false},
      {{200, {}, R"({"error":"x","ret":1})"}, false},
      {{200, {}, R"([1])"}, false},
      {{403, {}, R"({"ret":1})"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    auth().Answer("GET", "/auth", c.reply);
    auto a = s->Get(kRootSum);
    if (c.authorised) {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(Fig(a.json, "error"), 0);
    } else {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.body, R"({"error":101})");
    }
  }
  auto calls = auth().RequestsTo("GET", "/auth");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].Header("x-us-authtype"), "1");
  EXPECT_EQ(calls[0].Header("x-us-token"), "u1_abc");
  EXPECT_EQ(calls[0].target, "/auth");

  // No header: the call still says auth type 0.
  auth().Reset();
  // The reset makes the count of one below cover just the next request, and a good reply is set
  // again because the last case left a 403.
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":1})"});
  (void)s->Get(kRootSum, "", "");
  calls = auth().RequestsTo("GET", "/auth");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("x-us-authtype"), "0");
  EXPECT_NE(s->Log().find("出现未定义鉴权类型。auth type:0"), std::string::npos);

  // Silent for longer than the 10 s limit.
  testing_util::FakeReply slow{200, {}, R"({"ret":1})"};
  // One second over the limit: the service must give up by itself before the reply arrives, hence
  // the elapsed time below 11 s, while the test's client would wait 30 s.
  slow.delay = 11s;
  auth().Answer("GET", "/auth", slow);
  auto start = std::chrono::steady_clock::now();
  auto a = s->Get(kRootSum);
  EXPECT_EQ(a.body, R"({"error":101})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
  EXPECT_EQ(s->Log().find("u1_abc"), std::string::npos) << "the token was logged";
}

// One HTTP exchange on a raw socket: the request's bytes as received (the
// HTTP server drops headers with empty values, which are part of the call).
class RawOnce {
 public:
  RawOnce() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The address was bound with port 0, so the port chosen by the system is known only after
    // getsockname.
    port_ = ntohs(a.sin_port);
    // Started in the constructor body, when mu_ and request_ are already built although they are
    // declared after thread_. It accepts one connection; the socket already listens, so an early
    // caller waits in the queue.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string in;
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers, or until the peer closes.
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        request_ = in;  // before the answer, which the test waits for
      }
      // Content-Length 9 is the length of {"ret":1} and must be changed together with it.
      const std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\nConnection: "
          "close\r\n\r\n{\"ret\":1}";
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // The shutdown wakes a thread still blocked in accept when no call ever came; without it the
  // join would wait forever.
  ~RawOnce() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string request_;
};

// Catches the two empty headers of the call left out.
TEST_F(AuthTest, EmptyHeadersAreSent) {
  RawOnce raw;
  Profile p = DefaultProfile();
  SetKey(p, "url", "url_auth_zerin", "http://127.0.0.1:" + std::to_string(raw.port()) + "/auth?k=v");
  WriteProfile(p);
  auto s = StartReady();
  EXPECT_EQ(s->Get(kRootSum, "u1_abc", "2").status, 400);  // "u1_abc" is no auth type 2 token
  std::string req = raw.request();
  // Header names are case-insensitive, so the whole request is lowered and the expected texts
  // below are in lower case, the method and "http/1.1" included.
  for (auto& ch : req) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // rfind with position 0 tests for a prefix; the query of the configured URL must be kept.
  EXPECT_EQ(req.rfind("get /auth?k=v http/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\naccept-language:"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\ntime-zone:"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nx-us-authtype: 2\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nx-us-token: u1_abc\r\n"), std::string::npos) << req;
}

// Catches calls made when authentication is off.
TEST_F(AuthTest, OffMakesNoCall) {
  Profile p = DefaultProfile();
  SetKey(p, "abacus", "auth_mode", "false");
  WriteProfile(p);
  // A reply that refuses: if the service did call, the request would not end with 200.
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":0})"});
  auto s = StartReady();
  EXPECT_EQ(s->Get(kRootSum).status, 200);
  EXPECT_TRUE(auth().Requests().empty());
}

// Catches the token parsed with the wrong parts, and the transfers of the
// empty root user answered to a caller without one.
TEST_F(AuthTest, RootUserOfTheToken) {
  // The figures 1, 2 and 4 differ in each possible sum, so the answer shows which root users' rows
  // were counted.
  AddRootHour("u1", "2019-06-01 03:00:00", {{"traffic_up", 1}});
  AddRootHour("r1", "2019-06-01 03:00:00", {{"traffic_up", 2}});
  AddRootHour("", "2019-06-01 03:00:00", {{"traffic_up", 4}});
  auto s = StartReady();
  struct Case {
    std::string type, token;
    int64_t traffic;  // -1: refused with 101
    std::string logged;
  } cases[] = {
      {"1", "u1_abc", 1, ""},
      {"1", "u1_a_b", -1, "出现未定义token 3。token:"},
      {"2", "r1_a_b_c", 2, ""},
      {"2", "r1_a", -1, "出现未定义token 4。token:"},
      {"", "u1_abc", -1, "出现未定义鉴权类型。auth type:0"},
      {"x", "u1_abc", -1, "出现未定义鉴权类型。auth type:0"},
      {"3", "u1_abc", -1, "出现未定义鉴权类型。auth type:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.token);
    // A refusal is checked on all four routes, the figure on root/sum alone. Type 1 takes a token
    // of two parts and type 2 one of four, with the root user first: "r1_a_b_c" reads the rows of
    // "r1".
    for (const char* route : {"root/sum", "user/sum", "root/total", "root/daily"}) {
      auto a = s->Get(std::string("/zerin/api/v1/stat/") + route + "?dt_start=2019-06-01&dt_end=2019-06-01", c.token,
                      c.type);
      if (c.traffic < 0) {
        EXPECT_EQ(a.body, R"({"error":101})") << route;
        EXPECT_EQ(a.status, 400);
      } else if (std::string(route) == "root/sum") {
        EXPECT_EQ(Fig(a.json["zerin_data"], "traffic_up"), c.traffic) << a.body;
      }
    }
    if (!c.logged.empty()) {
      EXPECT_NE(s->Log().find(c.logged), std::string::npos) << c.logged;
    }
  }
  EXPECT_EQ(s->Log().find("a_b_c"), std::string::npos) << "a token was logged";
}

// Catches checks made in another order than dates, required id, caller,
// time zone, and error answers with data members.
TEST_F(AuthTest, CheckOrder) {
  auto s = StartReady();
  const std::string refused = R"({"ret":0})";
  struct Case {
    std::string target;
    bool auth_ok;
    int status;
    std::string body;
  };
  const std::string root = "/zerin/api/v1/stat/root/daily?";
  // The first row has a bad date and a refused caller and gives 158, so dates come before the
  // caller. The next two differ only in the caller: time_zone=20 gives 101 when refused and 158
  // when authorised, so the zone comes after. Zones 13 and -13 lie just outside the range, a zone
  // that is no number is accepted, and 2019-6-1 is a valid date while 2019-006-001 is not.
  const std::vector<Case> cases = {
      {root + "dt_start=2019-13-01&dt_end=2019-06-01", false, 400, R"({"error":158})"},
      {root + "dt_start=2019-06-01&dt_end=2019-06-01&time_zone=20", false, 400, R"({"error":101})"},
      {root + "dt_start=2019-06-01&dt_end=2019-06-01&time_zone=20", true, 400, R"({"error":158})"},
      {"/zerin/api/v1/stat/project/daily?dt_start=2019-06-01&dt_end=2019-06-01", false, 400, R"({"error":158})"},
      {"/zerin/api/v1/stat/project/total", false, 400, R"({"error":158})"},
      {root + "dt_start=2019/06/01&dt_end=2019-06-01", true, 400, R"({"error":158})"},
      {root + "dt_start=2019-02-30&dt_end=2019-06-01", true, 400, R"({"error":158})"},
      {root + "dt_start=&dt_end=2019-06-01", true, 400, R"({"error":158})"},
      {root + "dt_end=2019-06-01", true, 400, R"({"error":158})"},
      {root + "dt_start=2019-06-01&dt_end=2019-006-001", true, 400, R"({"error":158})"},
      {root + "dt_start=2019-06-01&dt_end=2019-06-01&time_zone=13", true, 400, R"({"error":158})"},
      {root + "dt_start=2019-06-01&dt_end=2019-06-01&time_zone=-13", true, 400, R"({"error":158})"},
      {root + "dt_start=2019-06-01&dt_end=2019-06-01&time_zone=x", true, 200, ""},
      {root + "dt_start=2019-6-1&dt_end=2019-6-1", true, 200, ""},
      {"/zerin/api/v1/stat/user/sum?dt_start=2019-06-01&dt_end=bad", false, 400, R"({"error":158})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.auth_ok ? " (authorised)" : " (refused)"));
    auth().Answer("GET", "/auth", {200, {}, c.auth_ok ? R"({"ret":1})" : refused});
    auto a = s->Get(c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    // An empty expected body means that only the status is compared.
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":1})"});
  auto a = s->Get(root + "dt_start=2019-6-1&dt_end=2019-6-1&time_zone=x");
  // No report rows were added, so the single entry is the zero one filled in for the day; its date
  // comes back padded, 2019-6-1 as 2019-06-01.
  ASSERT_EQ(a.json["zerin_data_list"].size(), 1u) << a.body;
  EXPECT_EQ(a.json["zerin_data_list"][0]["dt"], "2019-06-01");
  EXPECT_TRUE(cache().Exists("ab_rd__2019-06-01_2019-06-02_u1_0").ok());
}

}  // namespace
}  // namespace abacus::testing
