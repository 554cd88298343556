// The program as a process: its settings file, start-up, routes and
// handlers, with a real database and the SMTP stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "notification/email/message.h"
#include "notification/tests/mail_fixture.h"
#include "platform/http/client.h"
#include "testing/child_process.h"
#include "testing/hostile_bodies.h"
#include "testing/raw_http.h"
#include "testing/temp_dir.h"

#if !defined(NOTIFICATION_BINARY) || !defined(NOTIFICATION_SOURCE_DIR)
#error "NOTIFICATION_BINARY and NOTIFICATION_SOURCE_DIR must name the program and its sources"
#endif

namespace notification {
namespace {

using testing_util::ChildProcess;
using testing_util::SmtpStandIn;
using testing_util::TempDir;

// The program started through a link in a root directory of its own.
class Program {
 public:
  // The mail templates are the repository's, linked in as an installation
  // puts them below the program.
  Program() {
    ::symlink(NOTIFICATION_BINARY, root_.File("notification").c_str());
    ::symlink(NOTIFICATION_SOURCE_DIR "/static", root_.File("static").c_str());
  }
  const TempDir& root() const { return root_; }
  void WriteRootConf(const std::string& text) { root_.Write("conf/app.conf", text); }
  // Starts with `args` in `cwd` (the root directory when empty).
  void Start(std::vector<std::string> args = {}, std::string cwd = "") {
    std::vector<std::string> argv = {root_.File("notification")};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(argv, cwd.empty() ? root_.path() : cwd, out_.File("out.txt"));
  }
  // Waits for the listening line and returns the port, 0 when it exits.
  int WaitListening() {
    if (!child_->WaitForOutput("http server Running on http://", std::chrono::seconds(30))) return 0;
    std::smatch m;
    for (int i = 0; i < 100; ++i) {
      const std::string out = child_->Output();
      static const std::regex kLine(R"(http server Running on http://[^:]+:(\d+)\n)");
      if (std::regex_search(out, m, kLine)) return std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  ChildProcess& child() { return *child_; }
  std::string Output() const { return child_ ? child_->Output() : ""; }

 private:
  TempDir root_, out_;
  std::unique_ptr<ChildProcess> child_;
};

platform::http::ClientResponse post(int port, const std::string& path, const std::string& body,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  platform::http::ClientRequest r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/notification_private/api/v1" + path;
  r.body = body;
  r.headers = {{"Content-Type", "application/json"}};
  r.timeout = timeout;
  auto res = platform::http::Call(r);
  EXPECT_TRUE(res.ok()) << res.status().ToString();
  return res.ok() ? *res : platform::http::ClientResponse{};
}

class ProgramTest : public notification_test::MailDbTest {
 protected:
  std::string dsn() {
    auto c = config(testing_util::AdminDb::kZerin);
    return c.user + ":" + c.password + "@tcp(" + c.host + ":" + std::to_string(c.port) + ")/" + c.database +
           "?charset=utf8mb4";
  }
  std::string appConf(const std::string& extra = "") {
    return "http_port = 0\nlog_filename = svc.log\n" + extra + "\n[db]\ndriver = mysql\nsource = " + dsn() + "\n";
  }
  // Starts the program with the root's app.conf and waits for it.
  int startServing(Program& p, const std::string& extra = "") {
    p.WriteRootConf(appConf(extra));
    p.Start();
    int port = p.WaitListening();
    EXPECT_GT(port, 0) << p.Output();
    return port;
  }
  std::unique_ptr<SmtpStandIn> standIn(const std::string& mode = "plain") {
    testing_util::SmtpStandInOptions o;
    o.mode = mode;
    auto s = std::make_unique<SmtpStandIn>(o);
    EXPECT_TRUE(s->ok()) << s->Output();
    return s;
  }
  void insertRowFor(const SmtpStandIn& s, const std::string& contact = "Zerin Ops") {
    notification_test::Row r;
    r.port = s.port();
    r.contact_name = contact;
    InsertRow(r);
  }
};

// Catches: the settings file looked for in the wrong place or order, and a
// start without a usable database engine that goes on serving.
TEST_F(ProgramTest, SettingsFileLookup) {
  const std::string good = appConf();
  const std::string no_driver = "http_port = 0\n";
  struct Case {
    const char* name;
    const char* cwd_conf;   // "good", "bad" or "" (none)
    const char* root_conf;  // the same
    bool conf_dir;          // --conf-dir names a directory holding a good one
    bool serves;
  };
  const Case cases[] = {
      {"root only", "", "good", false, true},
      {"working directory before root", "bad", "good", false, false},
      {"working directory alone", "good", "", false, true},
      {"neither: defaults, no driver", "", "", false, false},
      {"--conf-dir before both", "bad", "bad", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    TempDir cwd, confdir;
    auto text = [&](const std::string& which) { return which == "good" ? good : no_driver; };
    if (*c.cwd_conf) cwd.Write("conf/app.conf", text(c.cwd_conf));
    if (*c.root_conf) p.WriteRootConf(text(c.root_conf));
    std::vector<std::string> args;
    if (c.conf_dir) {
      confdir.Write("app.conf", good);
      args = {"--conf-dir", confdir.path()};
    }
    p.Start(args, cwd.path());
    if (c.serves) {
      EXPECT_GT(p.WaitListening(), 0) << p.Output();
      EXPECT_NE(p.Output().find("db setup is ok"), std::string::npos);
    } else {
      auto rc = p.child().WaitExit(std::chrono::seconds(30));
      ASSERT_TRUE(rc.has_value()) << p.Output();
      EXPECT_NE(*rc, 0);
      EXPECT_NE(p.Output().find("[C] db engine init failed "), std::string::npos) << p.Output();
    }
  }
}

TEST_F(ProgramTest, BadDataSourceEndsTheStart) {
  Program p;
  p.WriteRootConf("http_port = 0\n[db]\ndriver = mysql\nsource = u:p@unix(/run/x.sock)/d\n");
  p.Start();
  auto rc = p.child().WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0);
  EXPECT_NE(p.Output().find("[C] db engine init failed dsn: unsupported protocol 'unix'"), std::string::npos)
      << p.Output();
}

// Catches: an answer other than an empty 200, GET served, secrets in the
// debug line, and the decoding error logged before the body.
TEST_F(ProgramTest, RoutesAnswerEmpty200) {
  auto s = standIn();
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "log_level = 6");
  const std::string body =
      R"({"title":"Alert","msg":"<p>x</p>","email":["a@y.test"],"password":"pw-1x9","url":"https://x.test/reset?k=tok-7q",)"
      R"("nested":{"url_pkg_download":"https://x.test/d?k=dl-3z","keep":"visible"}})";
  auto r = post(port, "/alert", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10))) << p.Output();

  platform::http::ClientRequest get;
  get.url = "http://127.0.0.1:" + std::to_string(port) + "/notification_private/api/v1/alert";
  auto g = platform::http::Call(get);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->status, 405);

  r = post(port, "/alert", "{not json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  r = post(port, "/alert", R"({"title": 5})");
  EXPECT_EQ(r.body, "");
  ASSERT_TRUE(p.child().WaitForOutput("member \"title\"", std::chrono::seconds(10))) << p.Output();

  const std::string out = p.Output();
  for (const char* secret : {"pw-1x9", "tok-7q", "dl-3z"}) EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  EXPECT_NE(out.find("[D] 收到的JSON数据: "), std::string::npos) << out;
  EXPECT_NE(out.find("visible"), std::string::npos);
  const auto debug = out.find("[D] 收到的JSON数据: {not json");
  ASSERT_NE(debug, std::string::npos) << out;
  const auto error = out.find("[E] ", debug);
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_NE(out.find("JSON", error), std::string::npos);
  // The file output keeps lines at or below its level: no debug lines.
  const std::string file = TempDir::Read(p.root().File("svc.log"));
  EXPECT_NE(file.find("db setup is ok"), std::string::npos) << file;
  EXPECT_EQ(file.find("收到的JSON数据"), std::string::npos);
  EXPECT_EQ(file.find("pw-1x9"), std::string::npos);
}

// Catches: a body nested 70,000 levels or more killing the service (the
// redaction of the logged body recursed once per level) with the mail
// server enabled and no credentials; a body over the limit read whole, or
// answered by a reset instead of a 413.
TEST_F(ProgramTest, HostileBodiesAreRefusedAndTheServiceLives) {
  auto s = standIn();
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "max_body_bytes = 1048576");
  for (const char* route : {"/alert", "/pkg_events_nofity", "/mail_activate", "/mail_notify"}) {
    for (const auto& hostile : testing_util::DeepJsonBodies()) {
      auto r = post(port, route, hostile.body);
      EXPECT_EQ(r.status, 200) << route << " " << hostile.what;
      EXPECT_EQ(r.body, "") << route << " " << hostile.what;
    }
    auto big = post(port, route, "{\"title\":\"" + std::string(1 << 20, 'a') + "\"}");
    EXPECT_EQ(big.status, 413) << route;
    EXPECT_EQ(big.body, "") << route;
  }
  EXPECT_FALSE(p.child().WaitExit(std::chrono::milliseconds(0)).has_value()) << p.Output();
  EXPECT_NE(p.Output().find("nested deeper than 512 levels"), std::string::npos) << p.Output();
  auto r = post(port, "/alert", R"({"title":"Alert","msg":"<p>x</p>","email":["a@y.test"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10))) << p.Output();
}

// Catches: framing the server refuses before parsing answered 200 (the
// service's answer to every failure of a request it read) or kept alive,
// rather than with the refusal's status, an empty body and the connection
// closed.
TEST_F(ProgramTest, FramingRefusalsKeepTheirStatus) {
  auto s = standIn();
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "");
  struct Row {
    std::string sent;
    int status;
  } rows[] = {
      {"POST /alert\r\n\r\n", 400},
      {"POST /alert HTTP/1.1\r\nX: a\rContent-Length: 2\r\n\r\n{}", 400},
      {"POST /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
  };
  for (const Row& r : rows) {
    testing_util::RawReply reply = testing_util::RawSend(port, {r.sent});
    EXPECT_EQ(reply.status, r.status) << reply.bytes.substr(0, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(reply.closed && reply.says_close);
    EXPECT_EQ(reply.answers, 1);
  }
  EXPECT_FALSE(p.child().WaitExit(std::chrono::milliseconds(0)).has_value()) << p.Output();
}

// Catches: a reload route that needs a body or ignores the changed row,
// and work done while the server is not capable.
TEST_F(ProgramTest, ReloadAndCapability) {
  auto s = standIn();
  insertRowFor(*s, "Old Name");
  Program p;
  const int port = startServing(p);
  const std::string alert = R"({"title":"T","msg":"m","email":["a@y.test"]})";
  post(port, "/alert", alert);
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(shared().Exec("UPDATE mail_server_config SET contact_name = 'New Name'").ok());
  EXPECT_EQ(post(port, "/mail_server_config", R"({"ignored": true})").status, 200);
  post(port, "/alert", alert);
  ASSERT_TRUE(s->WaitFor("mail", 2, std::chrono::seconds(10)));
  EXPECT_EQ(testing_util::MailHeader(s->Events("mail")[1]["data"], "From"), "\"New Name\" <sender@x.test>");

  ASSERT_TRUE(shared().Exec("UPDATE mail_server_config SET is_enable = 0").ok());
  EXPECT_EQ(post(port, "/mail_server_config", "").status, 200);
  ASSERT_TRUE(p.child().WaitForOutput("is_enable=false", std::chrono::seconds(10)));
  const auto r = post(port, "/alert", R"({"title":"T","msg":"m","email":["unlogged@y.test"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // A notice after it shows the request was served.
  post(port, "/mail_server_config", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.Output().find("unlogged@y.test"), std::string::npos);
  EXPECT_EQ(s->Events("mail").size(), 2u);
  EXPECT_EQ(Records().size(), 2u);
}

// Catches: settings read once before the row existed and never again.
TEST_F(ProgramTest, RowInsertedAfterTheFirstRequest) {
  auto s = standIn();
  Program p;
  const int port = startServing(p);
  const std::string alert = R"({"title":"T","msg":"m","email":["a@y.test"]})";
  post(port, "/alert", alert);
  ASSERT_TRUE(p.child().WaitForOutput("[E] not existd", std::chrono::seconds(10)));
  insertRowFor(*s);
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  post(port, "/alert", alert);
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10))) << p.Output();
  EXPECT_EQ(Records().size(), 1u);
}

// Catches: a server that never greets holding the request (and its
// records) forever.
TEST_F(ProgramTest, SilentServerFailsWithinTheTimeOut) {
  auto s = standIn("silent");
  insertRowFor(*s);
  Program p;
  const int port = startServing(p);
  const auto begin = std::chrono::steady_clock::now();
  auto r = post(port, "/alert", R"({"title":"T","msg":"m","email":["a@y.test","b@y.test"]})", std::chrono::seconds(90));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
  auto rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.state, 0);
}

// Catches: a server that stops answering after its greeting, after EHLO
// or after the data holding the request past the configured time-out (the
// connect, read and write time-outs bound each step, not the dialogue),
// and the failure recorded without the command that got no answer.
TEST_F(ProgramTest, StalledDialogueFailsWithinTheConfiguredTimeOut) {
  const struct {
    const char* mode;
    const char* unanswered;
  } cases[] = {
      {"stall-ehlo", "(no answer to EHLO)"},
      {"stall-mail", "(no answer to MAIL FROM)"},
      {"stall-data", "(no answer to the end of the message)"},
  };
  Program p;
  const int port = startServing(p, "smtp_timeout = 2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(shared().Exec("DELETE FROM mail_server_config").ok());
    ASSERT_TRUE(shared().Exec("DELETE FROM notification_record").ok());
    auto s = standIn(c.mode);
    insertRowFor(*s);
    post(port, "/mail_server_config", "");
    const auto begin = std::chrono::steady_clock::now();
    auto r = post(port, "/alert", R"({"title":"T","msg":"m","email":["a@y.test","b@y.test"]})");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2 + 2));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(s->Events("stall").size(), 1u) << s->Output();
    auto rows = Records();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.state, 0);
      EXPECT_NE(row.details.find(c.unanswered), std::string::npos) << row.details;
    }
  }
}

// Catches: mails to a server that stopped answering taking every request
// thread, so that no other route answers until they time out; and a mail
// beyond the deliveries at once turned away (it waits and is tried once a
// delivery ends) or going unrecorded.
TEST_F(ProgramTest, StalledMailsLeaveThreadsForOtherRoutes) {
  constexpr int kMails = 32;  // as many as the service has request threads
  constexpr int kTimeOut = 5;
  auto s = standIn("stall-mail");
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "smtp_timeout = " + std::to_string(kTimeOut));
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::duration> took(kMails);
  std::vector<Clock::time_point> ended(kMails);
  std::atomic<int> finished{0};
  std::vector<std::thread> mails;
  for (int i = 0; i < kMails; ++i) {
    mails.emplace_back([&, i] {
      const auto begin = Clock::now();
      auto r = post(port, "/alert", R"({"title":"T","msg":"m","email":["r)" + std::to_string(i) + R"(@y.test"]})",
                    std::chrono::seconds(60));
      ended[i] = Clock::now();
      took[i] = ended[i] - begin;
      EXPECT_EQ(r.status, 200);
      ++finished;
    });
  }
  // Every mail is either held by the server or already turned away.
  const auto limit = Clock::now() + std::chrono::seconds(kTimeOut - 1);
  while (finished + static_cast<int>(s->Events("stall").size()) < kMails && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t stalled = s->Events("stall").size();
  platform::http::ClientRequest get;
  get.url = "http://127.0.0.1:" + std::to_string(port) + "/notification_private/api/v1/alert";
  get.timeout = std::chrono::seconds(60);
  auto g = platform::http::Call(get);
  const auto got = Clock::now();
  ASSERT_TRUE(g.ok()) << g.status().ToString();
  EXPECT_EQ(g->status, 405);
  EXPECT_EQ(post(port, "/mail_server_config", "").status, 200);
  const auto reloaded = Clock::now();
  for (auto& t : mails) t.join();

  EXPECT_GT(stalled, 0u) << s->Output();
  EXPECT_LT(stalled, static_cast<size_t>(kMails));
  // Both answered while the server still held its mails: before the first
  // of the held ones ended.
  auto first_held_end = Clock::time_point::max();
  for (int i = 0; i < kMails; ++i) {
    if (took[i] >= std::chrono::seconds(1)) first_held_end = std::min(first_held_end, ended[i]);
  }
  EXPECT_LT(got, first_held_end);
  EXPECT_LT(reloaded, first_held_end);
  for (int i = 0; i < kMails; ++i) {
    EXPECT_LT(took[i], std::chrono::seconds(kTimeOut + 2)) << i;
  }
  // The mails that waited are tried as the held ones end, and time out in
  // turn.
  std::vector<NotificationRecord> rows;
  for (int i = 0; i < 600 && (rows = Records()).size() < static_cast<size_t>(kMails); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(kMails));
  size_t timed_out = 0, turned_away = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row.state, 0);
    if (row.details.find("(no answer to MAIL FROM)") != std::string::npos) ++timed_out;
    if (row.details.find("deliveries at once under way") != std::string::npos) ++turned_away;
  }
  EXPECT_EQ(timed_out, static_cast<size_t>(kMails));
  EXPECT_EQ(turned_away, 0u);
  EXPECT_EQ(s->Events("stall").size(), static_cast<size_t>(kMails));
}

// Catches: a burst of mails beyond the deliveries at once dropped (recorded
// "not sent" and never retried) though the server answers, only slowly;
// and a full delivery queue that queues anyway, or refuses unrecorded.
TEST_F(ProgramTest, BurstBeyondTheBoundIsSentAsSlotsFree) {
  constexpr int kMails = 30;  // above the 24 deliveries at once
  auto s = standIn("slow-mail");
  insertRowFor(*s);
  Program p;
  const int port = startServing(p);
  std::vector<std::thread> mails;
  for (int i = 0; i < kMails; ++i) {
    mails.emplace_back([&, i] {
      auto r = post(port, "/alert", R"({"title":"T","msg":"m","email":["r)" + std::to_string(i) + R"(@y.test"]})",
                    std::chrono::seconds(60));
      EXPECT_EQ(r.status, 200);
    });
  }
  for (auto& t : mails) t.join();
  ASSERT_TRUE(s->WaitFor("mail", kMails, std::chrono::seconds(60))) << p.Output();
  std::vector<NotificationRecord> rows;
  for (int i = 0; i < 200 && (rows = Records()).size() < static_cast<size_t>(kMails); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(kMails));
  std::set<std::string> receivers;
  for (const auto& row : rows) {
    EXPECT_EQ(row.state, 1) << row.receiver << ": " << row.details;
    receivers.insert(row.receiver);
  }
  EXPECT_EQ(receivers.size(), static_cast<size_t>(kMails));
}

// Catches: mails beyond the deliveries at once and a full queue of
// "smtp_queue" mails queued anyway (unbounded memory) or refused without a
// record.
TEST_F(ProgramTest, FullDeliveryQueueRefusesAndRecords) {
  constexpr int kHeld = 24, kQueue = 2, kRefused = 3;
  auto s = standIn("stall-mail");
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "smtp_timeout = 3\nsmtp_queue = " + std::to_string(kQueue));
  std::vector<std::thread> mails;
  for (int i = 0; i < kHeld; ++i) {
    mails.emplace_back([&, i] {
      post(port, "/alert", R"({"title":"T","msg":"m","email":["h)" + std::to_string(i) + R"(@y.test"]})",
           std::chrono::seconds(60));
    });
  }
  ASSERT_TRUE(s->WaitFor("stall", kHeld, std::chrono::seconds(20))) << s->Output();
  for (int i = 0; i < kQueue + kRefused; ++i) {
    EXPECT_EQ(
        post(port, "/alert", R"({"title":"T","msg":"m","email":["q)" + std::to_string(i) + R"(@y.test"]})").status,
        200);
  }
  for (auto& t : mails) t.join();
  std::vector<NotificationRecord> rows;
  for (int i = 0; i < 400 && (rows = Records()).size() < static_cast<size_t>(kHeld + kQueue + kRefused); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(kHeld + kQueue + kRefused));
  std::set<std::string> refused, timed_out;
  for (const auto& row : rows) {
    EXPECT_EQ(row.state, 0);
    if (row.details == "not sent: 24 deliveries at once under way and 2 mails waiting for one") {
      refused.insert(row.receiver);
    } else if (row.details.find("(no answer to MAIL FROM)") != std::string::npos) {
      timed_out.insert(row.receiver);
    }
  }
  EXPECT_EQ(refused, (std::set<std::string>{"q2@y.test", "q3@y.test", "q4@y.test"}));
  EXPECT_EQ(timed_out.size(), static_cast<size_t>(kHeld + kQueue));
  EXPECT_TRUE(timed_out.count("q0@y.test") && timed_out.count("q1@y.test"));
  EXPECT_NE(p.Output().find("\"T\": 发送邮件出错: "), std::string::npos) << p.Output();
}

// Catches: the reload route, which reads no body, refused by what it is
// sent (a body nested deeper than the gate answered 200 without a reload)
// or reloading only for some bodies.
TEST_F(ProgramTest, ReloadWhateverTheBody) {
  auto s = standIn();
  insertRowFor(*s, "Name 0");
  Program p;
  const int port = startServing(p, "max_body_bytes = 1048576");
  std::vector<std::pair<std::string, std::string>> bodies = {{"empty", ""},
                                                             {"JSON", R"({"ignored": true})"},
                                                             {"not JSON", "{{{"},
                                                             {"over the limit", std::string((1 << 20) + 16, 'a')}};
  for (const auto& hostile : testing_util::DeepJsonBodies()) bodies.emplace_back(hostile.what, hostile.body);
  int n = 0;
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    const std::string name = "Name " + std::to_string(++n);
    ASSERT_TRUE(shared().Exec("UPDATE mail_server_config SET contact_name = '" + name + "'").ok());
    auto r = post(port, "/mail_server_config", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(p.child().WaitForOutput("contact_name=" + name + " ", std::chrono::seconds(10))) << p.Output();
  }
}

// Catches: a service that ends at once on SIGTERM (mails whose request it
// had read, or had begun to send, never sent nor recorded), a stop that
// answers requests already taken with 5xx, and one that does not end, or
// ends with another status, within its bound. Eight callers post alerts
// without pause until the listener closes.
TEST_F(ProgramTest, SigtermSendsTheMailsTakenAndExitsWithinTheBound) {
  constexpr auto kStopBound = std::chrono::seconds(15);
  auto s = standIn();
  insertRowFor(*s);
  Program p;
  const int port = startServing(p, "stop_timeout = " + std::to_string(kStopBound.count()));
  std::mutex mu;
  std::vector<std::string> taken;  // GUARDED_BY(mu), not annotated (a local): recipients answered 200
  std::vector<int> bad;            // GUARDED_BY(mu), not annotated (a local): other answers
  std::atomic<int> next{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      while (!quit.load()) {
        const std::string to = "r" + std::to_string(next.fetch_add(1)) + "@y.test";
        platform::http::ClientRequest r;
        r.method = "POST";
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/notification_private/api/v1/alert";
        r.body = R"({"title":"T","msg":"m","email":[")" + to + R"("]})";
        r.headers = {{"Content-Type", "application/json"}};
        r.timeout = std::chrono::seconds(30);
        auto res = platform::http::Call(r);
        if (!res.ok()) return;  // the listener is closed: not taken
        std::lock_guard lk(mu);
        if (res->status == 200) {
          taken.push_back(to);
        } else {
          bad.push_back(res->status);
        }
      }
    });
  }
  ASSERT_TRUE(s->WaitFor("mail", 20, std::chrono::seconds(20))) << s->Output();
  const auto signalled = std::chrono::steady_clock::now();
  p.child().Signal(SIGTERM);
  const auto status = p.child().WaitExit(kStopBound + std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - signalled;
  quit = true;
  for (auto& t : callers) t.join();

  ASSERT_TRUE(status.has_value()) << p.Output();
  EXPECT_EQ(*status, 0) << p.Output();
  EXPECT_LT(took, kStopBound) << p.Output();
  std::lock_guard lk(mu);
  EXPECT_TRUE(bad.empty()) << bad.size() << " answers other than 200, first " << bad.front();
  std::set<std::string> delivered;
  for (const auto& m : s->Events("mail")) {
    for (const auto& rcpt : m["rcpt"]) delivered.insert(rcpt.get<std::string>());
  }
  std::set<std::string> recorded_sent;
  for (const auto& row : Records()) {
    if (row.state == 1) recorded_sent.insert(row.receiver);
  }
  size_t lost = 0;
  for (const auto& to : taken) {
    if (!delivered.count(to) || !recorded_sent.count(to)) ++lost;
  }
  EXPECT_EQ(lost, 0u) << "of " << taken.size() << " mails answered 200\n" << p.Output();
}

// Catches: a route of the account, notice or event mails missing, or its
// templates not found below the program's directory.
TEST_F(ProgramTest, AccountNoticeAndEventRoutes) {
  auto s = standIn();
  insertRowFor(*s);
  Program p;
  const int port = startServing(p);
  struct Case {
    const char* path;
    const char* body;
    const char* rcpt;
    const char* subject;
  };
  const Case cases[] = {
      {"/mail_activate", R"({"type":4,"email":"r@y.test","url":"https://x.test/reset?k=sec-1","language":"en"})",
       "r@y.test", "Zerin reset password request!"},
      {"/mail_notify", R"({"type":1,"email":"ann@y.test","para":["Ann","Sales"]})", "ann@y.test",
       "Dear Ann, you are removed from the workspace by \"Sales\" admin."},
      {"/pkg_events_nofity",
       R"({"ev_type":"finish_own_upload","package":{"title":"T"},"users":[{"name":"U","email":"u@y.test",)"
       R"("pub_methods":["email"],"url_pkg_download":"https://x.test/d?k=sec-2"}]})",
       "u@y.test", "Your package T has been uploaded completely."},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = post(port, c.path, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(s->WaitFor("mail", ++n, std::chrono::seconds(10))) << p.Output();
    const auto mail = s->Events("mail")[n - 1];
    EXPECT_EQ(mail["rcpt"][0], c.rcpt);
    EXPECT_EQ(testing_util::MailHeader(mail["data"], "Subject"), "=?UTF-8?B?" + email::Base64Encode(c.subject) + "?=");
  }
  // A short para and an unknown event type: logged, nothing sent.
  post(port, "/mail_notify", R"({"type":2,"email":"ann@y.test","para":["Ann"]})");
  post(port, "/pkg_events_nofity", R"({"ev_type":"nosuch","users":[{"email":"u@y.test","pub_methods":["email"]}]})");
  ASSERT_TRUE(p.child().WaitForOutput("nosuch, 是没有定义的事件类型!", std::chrono::seconds(10))) << p.Output();
  EXPECT_NE(p.Output().find("[E] ann@y.test: SendMailNotify, para: event type 2 needs 3 entries, got 1"),
            std::string::npos);
  EXPECT_EQ(s->Events("mail").size(), 3u);
  EXPECT_EQ(p.Output().find("sec-1"), std::string::npos);
  EXPECT_EQ(p.Output().find("sec-2"), std::string::npos);
}

}  // namespace
}  // namespace notification
