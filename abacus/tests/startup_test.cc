// The program's start as a real process: broken profiles end it with
// status 1 and the documented line, a good one serves over HTTP or HTTPS
// on Redis database 4, the filter logs requests, and SIGTERM ends it with 0.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "abacus/tests/abacus_fixture.h"
#include "testing/test_cert.h"

namespace abacus::testing {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Sends `request` as it stands to 127.0.0.1:`port` and returns every byte
// of the answer, read until the service closes the connection.
std::string exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The value of header `name` in a raw answer's head, "" when absent.
std::string header(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

class StartupTest : public AbacusTest {};

// Catches a failed start reported as success (status 0 or a wait for a
// signal that never comes), and a check that names the wrong cause.
TEST_F(StartupTest, BrokenProfilesExitOne) {
  struct Case {
    std::string name;
    std::function<void(Profile&)> edit;
    std::string says;  // in the output or the log
  };
  // A port nobody listens on, for the failed PING.
  const std::vector<Case> cases = {
      {"no [abacus]", [](Profile& p) { EraseSection(p, "abacus"); }, ""},
      {"no [db_log]", [](Profile& p) { EraseSection(p, "db_log"); }, "section [db_log] not found -- "},
      {"no [db_report]", [](Profile& p) { EraseSection(p, "db_report"); }, "section [db_report] not found -- "},
      {"no [db_user]", [](Profile& p) { EraseSection(p, "db_user"); }, "section [db_user] not found -- "},
      {"no [redis]", [](Profile& p) { EraseSection(p, "redis"); }, "section [redis] not found"},
      {"no [http]", [](Profile& p) { EraseSection(p, "http"); }, "section [http] not found"},
      {"no [url]", [](Profile& p) { EraseSection(p, "url"); }, "section [url] not found -- "},
      {"empty addr", [](Profile& p) { SetKey(p, "http", "addr", ""); }, "Http addr can't be empty!"},
      {"empty addr with https",
       [](Profile& p) {
         SetKey(p, "http", "addr", "");
         SetKey(p, "http", "web_enable_https", "true");
         SetKey(p, "http", "web_https_addr", "127.0.0.1");
       },
       "Http addr can't be empty!"},
      {"no project list url", [](Profile& p) { EraseKey(p, "url", "url_get_project_list"); },
       "URL_GET_PROJECT_LIST 未定义"},
      {"all urls empty",
       [](Profile& p) {
         SetKey(p, "url", "url_get_project_list", "");
         SetKey(p, "url", "url_get_unfinished_task_traffic", "");
         SetKey(p, "url", "url_auth_zerin", "");
       },
       "URL_GET_PROJECT_LIST 未定义"},
      {"no traffic url", [](Profile& p) { SetKey(p, "url", "url_get_unfinished_task_traffic", ""); },
       "URL_GET_UNFINISHED_TASK_TRAFFIC 未定义"},
      {"no auth url", [](Profile& p) { SetKey(p, "url", "url_auth_zerin", ""); }, "URL_AUTH_ZERIN 未定义"},
      {"redis down", [](Profile& p) { SetKey(p, "redis", "url", "redis://127.0.0.1:1/4"); }, "[CRITICAL]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = DefaultProfile();
    c.edit(p);
    WriteProfile(p);
    std::string out, log;
    EXPECT_EQ(RunToExit(&out, &log), 1);
    EXPECT_NE((out + log).find(c.says), std::string::npos) << out << "\n" << log;
    EXPECT_EQ(log.find("Run..."), std::string::npos);
    if (c.name == "no [abacus]") {
      EXPECT_NE(out.find("Start abacus service, version:1.0.0"), std::string::npos) << out;
    }
    if (c.name == "all urls empty") {
      EXPECT_EQ(log.find("URL_AUTH_ZERIN"), std::string::npos) << log;
    }
  }
  std::remove(dir().File("config/profile.ini").c_str());
  std::string out, log;
  EXPECT_EQ(RunToExit(&out, &log), 1);
  EXPECT_NE(out.find("文件不存在: " + dir().File("config/profile.ini")), std::string::npos) << out;
}

// Catches a listener that cannot bind leaving the process waiting for a
// signal as if it served.
TEST_F(StartupTest, TakenAddressExitsOne) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const char* key : {"addr", "internal_addr"}) {
    SCOPED_TRACE(key);
    Profile p = DefaultProfile();
    SetKey(p, "http", key, taken);
    WriteProfile(p);
    std::string out, log;
    EXPECT_EQ(RunToExit(&out, &log), 1);
    const std::string what = std::string(key) == "addr" ? "http" : "internal http";
    EXPECT_NE(log.find("[ERROR] " + what + " cannot listen on " + taken), std::string::npos) << log;
    EXPECT_EQ(log.find("Run..."), std::string::npos) << log;
  }
  // web_loglevel 2 keeps the listener's own lines out; the start's
  // critical line stays.
  Profile p = DefaultProfile();
  SetKey(p, "http", "addr", taken);
  SetKey(p, "http", "web_loglevel", "2");
  WriteProfile(p);
  std::string out, log;
  EXPECT_EQ(RunToExit(&out, &log), 1);
  EXPECT_EQ(log.find("[ERROR] http cannot listen on"), std::string::npos) << log;
  EXPECT_NE(log.find("http did not start"), std::string::npos) << log;
  ::close(fd);
}

// Catches the URL's database being used instead of 4, and a default of
// "auth_mode" that leaves callers unchecked.
TEST_F(StartupTest, DatabaseFourAndAuthOnByDefault) {
  Profile p = DefaultProfile();
  SetKey(p, "redis", "url", RedisUrl(2));
  EraseKey(p, "abacus", "auth_mode");
  WriteProfile(p);
  auto s = StartReady();
  auto a = s->Get("/zerin/api/v1/stat/root/sum?dt_start=2019-06-01&dt_end=2019-06-01");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(cache().Exists("ab_rs__2019-06-01_2019-06-02_u1_0").value_or(false));
  EXPECT_EQ(auth().RequestsTo("GET", "/auth").size(), 1u);
  auth().Answer("GET", "/auth", {200, {}, R"({"ret":0})"});
  a = s->Get("/zerin/api/v1/stat/root/sum?dt_start=2019-06-01&dt_end=2019-06-01");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":101})");
}

// Catches HTTPS answering otherwise than HTTP, and the switch ignored.
TEST_F(StartupTest, HttpsGivesTheSameAnswers) {
  AddRootHour("u1", "2019-06-01 03:00:00", {{"traffic_up", 7}});
  auto plain = StartReady();
  const std::string q = "/zerin/api/v1/stat/root/daily?dt_start=2019-06-01&dt_end=2019-06-02";
  auto want = plain->Get(q);
  ASSERT_EQ(want.status, 200) << want.body;
  plain->process().Signal(SIGTERM);
  ASSERT_EQ(plain->process().WaitExit(20s), 0);

  ASSERT_TRUE(testing_util::WriteSelfSignedCert(dir().File("cert.pem"), dir().File("key.pem")));
  Profile p = DefaultProfile();
  SetKey(p, "http", "web_enable_https", "true");
  SetKey(p, "http", "web_https_addr", "127.0.0.1");
  SetKey(p, "http", "web_https_port", "0");
  SetKey(p, "http", "web_https_certfile", dir().File("cert.pem"));
  SetKey(p, "http", "web_https_keyfile", dir().File("key.pem"));
  WriteProfile(p);
  auto tls = StartReady();
  ASSERT_TRUE(tls->https()) << tls->Log();
  auto got = tls->Get(q);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, want.body);
}

// Catches SIGTERM leaving pools open or ending with another status, and
// the filter logging "/index.html" or missing other paths.
TEST_F(StartupTest, FilterAndSigterm) {
  auto s = StartReady();
  EXPECT_EQ(s->Get("/index.html", "", "").body, R"({"error":0})");
  EXPECT_EQ(s->Get("/index.html?x=1", "", "").status, 200);
  EXPECT_EQ(s->Get("/nope", "", "").status, 404);
  s->process().Signal(SIGTERM);
  EXPECT_EQ(s->process().WaitExit(20s), 0);
  const std::string log = s->Log();
  EXPECT_EQ(log.find("[http] GET /index.html ["), std::string::npos) << log;
  EXPECT_NE(log.find("[http] GET /index.html?x=1 [127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("[http] GET /nope [127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(count(log, "[db closed] mysql"), 3u) << log;
  EXPECT_NE(log.find("[redis pool close]"), std::string::npos) << log;
  EXPECT_NE(s->Output().find("\nterminated\n"), std::string::npos) << s->Output();
  EXPECT_NE(log.find("[setup http] addr:'127.0.0.1:0', show: [false, true]"), std::string::npos) << log;
  EXPECT_NE(log.find("[http rsp]: {\"error\":0} ..."), std::string::npos) << log;
}

// Catches another method on a route answered with the framework's 404
// {"message":"Not Found"}, as if the route did not exist, instead of the
// service's own refusal; and the refusal reaching the handler's checks
// (caller authentication, queries) or leaking into GET and unknown paths.
TEST_F(StartupTest, OtherMethodsAreRefusedInTheServicesShape) {
  auto s = StartReady();
  const struct {
    bool internal;
    const char* path;
  } routes[] = {
      {false, "/zerin/api/v1/stat/root/daily"},
      {false, "/zerin/api/v1/stat/company/sum"},
      {false, "/index.html"},
      {true, "/abacus_private/api/v1/stat/root/realtime"},
      {true, "/zerin/api/v1/stat/overview/daily"},
  };
  for (const auto& r : routes) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      SCOPED_TRACE(std::string(method) + " " + r.path);
      const std::string answer =
          exchange(r.internal ? s->internal_port() : s->port(),
                   std::string(method) + " " + r.path +
                       "?dt_start=2019-06-01&dt_end=2019-06-01 HTTP/1.1\r\nHost: t\r\nx-us-authtype: 1\r\n"
                       "x-us-token: u1_abc\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 405 Method Not Allowed");
      EXPECT_EQ(header(answer, "Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(header(answer, "Content-Length"), "13");
      EXPECT_EQ(header(answer, "Allow"), "GET, HEAD");
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), R"({"error":158})");
    }
  }
  EXPECT_TRUE(auth().Requests().empty());
  // GET is still served, and an unknown path is still the framework's.
  EXPECT_EQ(s->Get("/index.html", "", "").body, R"({"error":0})");
  const std::string unknown = exchange(s->port(),
                                       "POST /zerin/api/v1/stat/nope HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n");
  EXPECT_EQ(unknown.substr(0, unknown.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(unknown.substr(unknown.find("\r\n\r\n") + 4), R"({"message":"Not Found"})");
}

// Catches a signal that closes the pools under a request still being
// served (or drops it), and SIGINT ending otherwise than SIGTERM.
TEST_F(StartupTest, SignalFinishesRequestsInProgress) {
  AddRootHour("u1", "2019-06-01 03:00:00", {{"traffic_up", 3}});
  testing_util::FakeReply slow{200, {}, R"({"ret":1})"};
  slow.delay = 1500ms;
  auth().Answer("GET", "/auth", slow);
  auto s = StartReady();
  Answer got;
  std::thread caller([&] { got = s->Get("/zerin/api/v1/stat/root/sum?dt_start=2019-06-01&dt_end=2019-06-01"); });
  ASSERT_TRUE(auth().WaitForRequestsTo("GET", "/auth", 1, 10s));
  s->process().Signal(SIGINT);
  caller.join();
  EXPECT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(Fig(got.json["zerin_data"], "traffic_up"), 3) << got.body;
  EXPECT_EQ(s->process().WaitExit(20s), 0);
  EXPECT_NE(s->Output().find("\ninterrupt\n"), std::string::npos) << s->Output();
  const std::string log = s->Log();
  EXPECT_LT(log.find("[sql]: select 0,"), log.find("[db closed] mysql")) << log;
}

}  // namespace
}  // namespace abacus::testing
