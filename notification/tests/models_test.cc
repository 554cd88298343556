// Settings, records, templates, the frame, SendMail and the alert mail on a
// real database and the SMTP stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "notification/models/alert.h"
#include "notification/models/mail.h"
#include "notification/models/mail_server.h"
#include "notification/tests/log_capture.h"
#include "notification/tests/mail_fixture.h"
#include "testing/smtp/test_ca.h"
#include "testing/temp_dir.h"

namespace notification {
namespace {

using notification_test::LogCapture;
using notification_test::Row;
using testing_util::SmtpStandIn;
using testing_util::SmtpStandInOptions;

// Builds a default row and lets the caller change it in place, so that a table of cases can name
// just the fields that differ.
Row row(const std::function<void(Row&)>& set) {
  Row r;
  set(r);
  return r;
}

SmtpStandInOptions options(const std::function<void(SmtpStandInOptions&)>& set) {
  SmtpStandInOptions o;
  set(o);
  return o;
}

std::unique_ptr<SmtpStandIn> standIn(std::string mode = "plain", std::vector<std::string> refuse = {}) {
  SmtpStandInOptions o;
  o.mode = std::move(mode);
  o.refuse = std::move(refuse);
  auto s = std::make_unique<SmtpStandIn>(o);
  EXPECT_TRUE(s->ok()) << s->Output();
  return s;
}

class SettingsTest : public notification_test::MailDbTest {
 protected:
  // The capture is shared by the whole test process, so lines from an earlier test could satisfy
  // Has() unless they are cleared.
  void SetUp() override {
    MailDbTest::SetUp();
    LogCapture::Get().Clear();
  }
};

// Catches: a missing row or bad password taken as settings, and a row read
// once and never again after a start before it existed.
TEST_F(SettingsTest, LoadRetryAndReload) {
  auto t = std::chrono::steady_clock::now();
  // The server reads the time through this lambda, which refers to t, so moving t forward passes
  // the retry interval without sleeping.
  MailServer server(&shared(), {}, [&t] { return t; });
  server.LoadConfig(false);
  EXPECT_TRUE(LogCapture::Get().Has("[E] not existd")) << LogCapture::Get().All();
  EXPECT_FALSE(server.IsCapable());

  InsertRow(row([](Row& r) {
    r.port = 25;
    r.password = "s3cret";
  }));
  // Five seconds after the failed read the row exists, but an unforced load does not look yet. The
  // next step makes it ten seconds, and then the row is read.
  t += std::chrono::seconds(5);
  server.LoadConfig(false);
  EXPECT_FALSE(server.IsCapable()) << "read again within 10 s";
  t += std::chrono::seconds(5);
  server.LoadConfig(false);
  ASSERT_TRUE(server.IsCapable());
  auto s = server.Settings();
  // The settings hold the password decoded from Base64, and the port as text.
  EXPECT_EQ(s->legacy.server_password, "s3cret");
  EXPECT_EQ(s->legacy.server_port, "25");
  EXPECT_EQ(s->legacy.mail_from, "Zerin Ops");
  EXPECT_EQ(s->legacy.server_username, "sender@x.test");

  // Loaded: a later unforced load reads nothing.
  ASSERT_TRUE(shared().Exec("UPDATE mail_server_config SET port = 26").ok());
  // Well past the ten seconds, so it is the loaded state and not the retry interval that holds
  // this read back.
  t += std::chrono::seconds(60);
  server.LoadConfig(false);
  EXPECT_EQ(server.Settings()->legacy.server_port, "25");
  server.LoadConfig(true);
  EXPECT_EQ(server.Settings()->legacy.server_port, "26");

  // A bad password keeps the old settings.
  ASSERT_TRUE(shared().Exec("UPDATE mail_server_config SET password = '!!not base64', port = 27").ok());
  // The row has port 27 beside the undecodable password. The port staying at 26 shows that a bad
  // row is dropped as a whole, not taken field by field.
  server.LoadConfig(true);
  EXPECT_EQ(server.Settings()->legacy.server_port, "26");
  EXPECT_EQ(server.Settings()->legacy.server_password, "s3cret");
  EXPECT_TRUE(LogCapture::Get().Has("[E] illegal base64 data")) << LogCapture::Get().All();

  // So does a reload after the row was deleted.
  LogCapture::Get().Clear();
  ASSERT_TRUE(shared().Exec("DELETE FROM mail_server_config").ok());
  server.LoadConfig(true);
  EXPECT_TRUE(LogCapture::Get().Has("[E] not existd"));
  // A vanished row does not switch mail off: the last good settings stay in use, even after a
  // forced load.
  EXPECT_TRUE(server.IsCapable());
  EXPECT_EQ(server.Settings()->legacy.server_port, "26");
}

// Catches: the password in the line of the loaded settings.
TEST_F(SettingsTest, NoLogLineHoldsThePassword) {
  InsertRow(row([](Row& r) {
    r.port = 25;
    r.password = "pw-Zq81x";
  }));
  MailServer server(&shared(), {});
  server.LoadConfig(true);
  ASSERT_TRUE(server.IsCapable());
  const std::string all = LogCapture::Get().All();
  // Proves that the line about the loaded settings was written; without it the two searches below
  // would pass on an empty log.
  EXPECT_NE(all.find("host=127.0.0.1 port=25 account=sender@x.test"), std::string::npos) << all;
  EXPECT_EQ(all.find("pw-Zq81x"), std::string::npos) << all;
  // The Base64 form counts as the password too, since anyone can decode it.
  EXPECT_EQ(all.find(email::Base64Encode("pw-Zq81x")), std::string::npos) << all;
}

// Usable settings need the enable flag, a host and a port above zero. Each failing case breaks one
// of these and leaves the others good.
TEST_F(SettingsTest, Capability) {
  struct Case {
    Row row;
    bool capable;
  };
  const Case cases[] = {
      {row([](Row& r) { r.port = 25; }), true},
      {row([](Row& r) { r.port = 0; }), false},
      {row([](Row& r) { r.port = -1; }), false},
      {row([](Row& r) {
         r.host = "";
         r.port = 25;
       }),
       false},
      {row([](Row& r) {
         r.is_enable = false;
         r.port = 25;
       }),
       false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(shared().Exec("DELETE FROM mail_server_config").ok());
    InsertRow(c.row);
    // A new object per case, because one that has already loaded settings would not read the
    // changed row without force.
    MailServer server(&shared(), {});
    server.LoadConfig(false);
    EXPECT_EQ(server.IsCapable(), c.capable) << c.row.host << ":" << c.row.port << " " << c.row.is_enable;
  }
}

// An empty account or password means no authentication, whatever the host. With both present, the
// exact lower case host smtp.office365.com gets LOGIN and other hosts get PLAIN; the capital O
// case pins that the comparison is case-sensitive.
TEST(ChooseAuth, Table) {
  struct Case {
    const char* host;
    const char* account;
    const char* password;
    email::Mechanism mechanism;
  };
  const Case cases[] = {
      {"smtp.x.test", "", "pw", email::Mechanism::kNone},
      {"smtp.x.test", "a@x.test", "", email::Mechanism::kNone},
      {"smtp.office365.com", "a@x.test", "", email::Mechanism::kNone},
      {"smtp.office365.com", "a@x.test", "pw", email::Mechanism::kLogin},
      {"smtp.Office365.com", "a@x.test", "pw", email::Mechanism::kPlain},
      {"smtp.x.test", "a@x.test", "pw", email::Mechanism::kPlain},
  };
  for (const auto& c : cases) {
    LegacyConfig cfg{c.host, "25", "n", c.account, c.password};
    auto a = ChooseAuth(cfg);
    EXPECT_EQ(a.mechanism, c.mechanism) << c.host << " " << c.account << " " << c.password;
    // Without authentication the credentials are not compared, so the table says nothing about
    // their content in that case.
    if (a.mechanism != email::Mechanism::kNone) {
      EXPECT_EQ(a.username, c.account);
      EXPECT_EQ(a.password, c.password);
    }
  }
}

class RecordsTest : public notification_test::MailDbTest {};

// Catches: records stopped at the first failed insert.
TEST_F(RecordsTest, FailedInsertKeepsTheOthers) {
  // The database itself refuses the middle recipient, which gives a real insert error with good
  // inserts before and after it.
  ASSERT_TRUE(shared()
                  .Exec("CREATE TRIGGER nr_refuse BEFORE INSERT ON notification_record FOR EACH ROW "
                        "BEGIN IF NEW.receiver = 'two@y.test' THEN "
                        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by trigger'; END IF; END")
                  .ok());
  LogCapture::Get().Clear();
  auto st = InsertNotificationRecord(shared(), "T", "s@x.test", {"one@y.test", "two@y.test", "three@y.test"}, 1, "");
  // The status still reports the failure although two of the three records were written, so a
  // caller must not read an error as "nothing recorded".
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("refused by trigger"), std::string::npos) << st.message();
  auto rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].receiver, "one@y.test");
  EXPECT_EQ(rows[1].receiver, "three@y.test");
  EXPECT_TRUE(LogCapture::Get().Has("[E] ====================2====: ")) << LogCapture::Get().All();
  EXPECT_TRUE(LogCapture::Get().Has("[E] ====================1====: three@y.test"));
}

// In text and attributes, quotes and angle brackets become entities, so a value cannot close the
// attribute or open a tag. In a link the & is escaped as well, a javascript: address is replaced
// by "#", and a name without a value becomes empty text.
TEST(GetHTML, EscapesByPlace) {
  testing_util::TempDir dir;
  const std::string path = dir.Write(
      "t.html", "<p class=\"{{Cls}}\">{{Text}}</p><a href=\"{{URL}}\">go</a><a href=\"{{Bad}}\">x</a>[{{Missing}}]");
  auto out = GetHTML(path, {{"Cls", "a\" onclick=\"x"},
                            {"Text", "<b>T</b> & \"x\""},
                            {"URL", "https://x.test/a?b=1&c=\"2\""},
                            {"Bad", "javascript:alert(1)"}});
  ASSERT_TRUE(out.ok()) << out.status().ToString();
  EXPECT_EQ(*out,
            "<p class=\"a&quot; onclick=&quot;x\">&lt;b&gt;T&lt;/b&gt; &amp; &quot;x&quot;</p>"
            "<a href=\"https://x.test/a?b=1&amp;c=&quot;2&quot;\">go</a><a href=\"#\">x</a>[]");
}

TEST(GetHTML, MissingOrMalformedTemplate) {
  testing_util::TempDir dir;
  LogCapture::Get().Clear();
  auto missing = GetHTML(dir.File("none.html"), {});
  EXPECT_EQ(missing.status().code(), platform::Code::kNotFound);
  // The section is opened and not closed, so the file can be read but not parsed. That gives
  // kInvalid, as opposed to kNotFound for a file that is absent.
  const std::string bad = dir.Write("bad.html", "<p>{{#Open}}</p>");
  EXPECT_EQ(GetHTML(bad, {}).status().code(), platform::Code::kInvalid);
  EXPECT_TRUE(LogCapture::Get().Has("[C] open " + dir.File("none.html")));
  EXPECT_TRUE(LogCapture::Get().Has("[C] template " + bad));
}

// Pins the HTML wrapped around an alert. OneMailToEveryAddress counts on these sizes: 2836 bytes
// before the message and 17 after it. A change to the frame has to update both tests.
TEST(MailFrame, Sizes) {
  EXPECT_EQ(kFrameHead.size(), 2836u);
  EXPECT_EQ(kFrameClose, "\n</body>\n</html>\n");
  EXPECT_EQ(kFrameHead.substr(0, 17), "\n<!DOCTYPE html>\n");
  EXPECT_EQ(kFrameHead.substr(kFrameHead.size() - 14), "</head>\n<body>");
  for (const char* cls : {".zerin-main {", ".body-button-url", ".body-zerin", "blockquote", "Zerin Notification"}) {
    EXPECT_NE(kFrameHead.find(cls), std::string_view::npos) << cls;
  }
}

TEST(Footnote, Languages) {
  EXPECT_EQ(*Footnote("en"), "This message was sent by Tovan Zerin Enterprise(V3)");
  // The Chinese texts have no-break spaces (U+00A0) inside the name but a plain space before the
  // last word, a difference that an editor hardly shows.
  EXPECT_EQ(*Footnote("zh-cn"), "这条信息由Tovan\u00a0Zerin\u00a0Enterprise(V3) 发送");
  EXPECT_EQ(*Footnote("zh-tw"), "這條信息由Tovan\u00a0Zerin\u00a0Enterprise(V3) 發送");
  // Language tags match by exact case; an unknown one gives a null pointer, so a caller has to
  // check before using the result.
  EXPECT_EQ(Footnote("EN"), nullptr);
}

class AlertTest : public notification_test::MailDbTest {
 protected:
  void SetUp() override {
    MailDbTest::SetUp();
    LogCapture::Get().Clear();
  }
  // A settings object on a row pointing at `s`.
  std::unique_ptr<MailServer> serverFor(const SmtpStandIn& s, Row row = {}, email::Transport t = {}) {
    row.port = s.port();
    row.host = s.host();
    InsertRow(row);
    if (t.timeout == std::chrono::seconds(30)) t.timeout = std::chrono::seconds(10);
    auto server = std::make_unique<MailServer>(&shared(), t);
    server->LoadConfig(false);
    return server;
  }
};

// Catches: an alert split into one mail per address, its text altered, or
// records missing.
TEST_F(AlertTest, OneMailToEveryAddress) {
  auto s = standIn();
  auto server = serverFor(*s);
  // Holds markup, an entity, both kinds of line end and a line starting with a dot, which SMTP
  // treats specially, so that any escaping or rewriting on the way would show.
  const std::string msg = "<h1>Node down</h1><p>a &amp; b</p>\r\n.line\n";
  SelfMessage req{"Disk alert", msg, {"a@y.test", "b@y.test", "c@y.test"}};
  ASSERT_TRUE(SelfAlert(*server, req).ok()) << LogCapture::Get().All();
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
  auto mails = s->Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["from"], "sender@x.test");
  // One envelope with three recipients, and not three mails; the records further down are still
  // one per address.
  EXPECT_EQ(mails[0]["rcpt"], (nlohmann::json{"a@y.test", "b@y.test", "c@y.test"}));
  const std::string data = mails[0]["data"];
  EXPECT_EQ(testing_util::MailHeader(data, "From"), "\"Zerin Ops\" <sender@x.test>");
  EXPECT_EQ(testing_util::MailHeader(data, "To"), "a@y.test,b@y.test,c@y.test");
  EXPECT_EQ(testing_util::MailHeader(data, "Subject"), "=?UTF-8?B?" + email::Base64Encode("Disk alert") + "?=");
  auto body = email::Base64Decode(testing_util::MailBody(data));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->size(), 2836 + msg.size() + 17);
  // The message goes between head and close as it is, without HTML escaping: the caller supplies
  // finished markup.
  EXPECT_EQ(*body, std::string(kFrameHead) + msg + std::string(kFrameClose));
  auto rows = Records();
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].title, "Disk alert");
    EXPECT_EQ(rows[i].send, "sender@x.test");
    EXPECT_EQ(rows[i].receiver, req.email[i]);
    EXPECT_EQ(rows[i].state, 1);
    EXPECT_EQ(rows[i].details, "");
  }
  EXPECT_TRUE(LogCapture::Get().Has("[N] 开始发送邮件通知，请稍后。。。"));
  EXPECT_TRUE(LogCapture::Get().Has("[N] 邮件通知，已经发送成功!"));
}

TEST_F(AlertTest, RefusalsInOrder) {
  auto s = standIn();
  auto server = serverFor(*s);
  struct Case {
    SelfMessage req;
    const char* error;
  };
  // The first case breaks all three rules and must name the title; the second has a title and must
  // name the body. That fixes the order as title, body, recipients.
  const Case cases[] = {
      {{"", "", {}}, "SelfAlert: 邮件标题不允许为空!"},
      {{"T", "", {}}, "SelfAlert: 邮件正文不允许为空!"},
      {{"", "m", {"a@y.test"}}, "SelfAlert: 邮件标题不允许为空!"},
      {{"T", "m", {}}, "SelfAlert: 收件人不允许为空!"},
  };
  for (const auto& c : cases) {
    auto st = SelfAlert(*server, c.req);
    EXPECT_EQ(st.message(), c.error);
    EXPECT_TRUE(LogCapture::Get().Has(std::string("[E] ") + c.error));
  }
  // A refused request leaves no record and does not reach the server, unlike a failed delivery,
  // which is recorded.
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(s->Lines().empty());
}

// Catches: a failed delivery left unrecorded, or recorded for some of the
// recipients only.
TEST_F(AlertTest, FailedDeliveriesRecordEveryRecipient) {
  testing_util::TempDir dir;
  testing_util::TestCaFiles other;
  // A certificate issued for other.test, a name that is not the host the client connects to, so
  // the TLS case has to fail on the name check.
  ASSERT_TRUE(testing_util::WriteTestCa(dir.path(), "DNS:other.test", &other));
  struct Case {
    const char* name;
    SmtpStandInOptions stand_in;
    bool tls;
    std::vector<std::string> to;
    const char* detail;  // part of the recorded reason
  };
  // In the second case the server also leaves QUIT unanswered, and the recorded reason must still
  // be the refused recipient and not the later silence. The unsafe address carries a line break
  // that would add a header or command if it were passed on.
  const Case cases[] = {
      {"refused recipient",
       options([](SmtpStandInOptions& o) { o.refuse = {"b@y.test"}; }),
       false,
       {"a@y.test", "b@y.test", "c@y.test"},
       "RCPT failed: 550 (server: 550 5.1.1 recipient refused)"},
      {"refused recipient, QUIT unanswered",
       options([](SmtpStandInOptions& o) {
         o.mode = "stall-quit";
         o.refuse = {"b@y.test"};
       }),
       false,
       {"a@y.test", "b@y.test"},
       "RCPT failed: 550 (server: 550 5.1.1 recipient refused)"},
      {"MAIL FROM unanswered",
       options([](SmtpStandInOptions& o) { o.mode = "stall-mail"; }),
       false,
       {"a@y.test"},
       "timeout: the delivery took longer than 3000 ms (no answer to MAIL FROM)"},
      {"unsafe address", {}, false, {"a@y.test", "a@x.test\r\nBcc: b@y.test"}, "unsafe recipient address"},
      {"certificate of another host",
       options([&](SmtpStandInOptions& o) {
         o.mode = "tls";
         o.cert = other.server_cert;
         o.key = other.server_key;
       }),
       true,
       {"a@y.test"},
       "certificate"},
      {"silent server",
       options([](SmtpStandInOptions& o) { o.mode = "silent"; }),
       false,
       {"a@y.test", "b@y.test"},
       "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so that each case finds one settings row and its own records.
    ASSERT_TRUE(shared().Exec("DELETE FROM mail_server_config").ok());
    ASSERT_TRUE(shared().Exec("DELETE FROM notification_record").ok());
    SmtpStandIn s(c.stand_in);
    ASSERT_TRUE(s.ok()) << s.Output();
    email::Transport t;
    // Short enough for the stalling cases, and the source of the "3000 ms" in the expected text of
    // the MAIL FROM case.
    t.timeout = std::chrono::seconds(3);
    auto server = serverFor(s, row([&](Row& r) { r.tls = c.tls; }), t);
    auto st = SelfAlert(*server, {"T", "m", c.to});
    ASSERT_FALSE(st.ok());
    // rfind() with position 0 matches at the start only, so this checks a prefix.
    EXPECT_EQ(st.message().rfind("SelfAlert: 发送邮件出错: ", 0), 0u) << st.message();
    auto rows = Records();
    // A recipient the server had already accepted is recorded as failed too, because no mail was
    // delivered to anyone.
    ASSERT_EQ(rows.size(), c.to.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].receiver, c.to[i]);
      EXPECT_EQ(rows[i].state, 0);
      EXPECT_NE(rows[i].details.find(c.detail), std::string::npos) << rows[i].details;
    }
    EXPECT_TRUE(s.Events("mail").empty());
    for (const auto& l : s.Lines()) {
      // The unsafe address is the one recipient at x.test, so this prefix finds it even when cut
      // at its line break. With DATA absent as well, no case got as far as sending content.
      EXPECT_EQ(l.find("RCPT TO:<a@x.test"), std::string::npos) << l;
      EXPECT_NE(l, "DATA");
    }
  }
}

// Catches: a mail beyond the bound of deliveries at once waiting on the
// server (holding its request thread) or going unrecorded, and a slot not
// given back when its delivery ends.
TEST_F(AlertTest, DeliveriesBeyondTheBoundFailAtOnce) {
  auto s = standIn("stall-mail");
  email::Transport t;
  t.timeout = std::chrono::seconds(3);
  t.max_deliveries = 1;
  auto server = serverFor(*s, {}, t);
  std::thread held([&] { EXPECT_FALSE(SelfAlert(*server, {"held", "m", {"a@y.test"}}).ok()); });
  // The stall event shows that the first delivery holds the single slot; without this wait the
  // second alert could take the slot itself.
  ASSERT_TRUE(s->WaitFor("stall", 1, std::chrono::seconds(10))) << s->Output();
  const auto begin = std::chrono::steady_clock::now();
  auto st = SelfAlert(*server, {"turned away", "m", {"b@y.test"}});
  // Far below the 3 s timeout, so the second alert cannot have waited for the first one to end.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_EQ(st.message(), "SelfAlert: 发送邮件出错: not sent: 1 deliveries at once under way");
  held.join();
  // The slot is free again: the next mail reaches the server.
  EXPECT_FALSE(SelfAlert(*server, {"after", "m", {"c@y.test"}}).ok());
  // One stall for "held" and one for "after". The mail turned away did not reach the server.
  EXPECT_EQ(s->Events("stall").size(), 2u);
  auto rows = Records();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].receiver, "b@y.test");
  EXPECT_EQ(rows[0].state, 0);
  EXPECT_EQ(rows[0].details, "not sent: 1 deliveries at once under way");
  for (size_t i : {1, 2}) {
    EXPECT_EQ(rows[i].state, 0);
    EXPECT_NE(rows[i].details.find("(no answer to MAIL FROM)"), std::string::npos) << rows[i].details;
  }
}

// Catches: a mail beyond the bound of deliveries at once turned away
// while the queue has room (never sent, though the server is there), a
// queued mail never sent or unrecorded once the slot frees, a queued mail
// holding its caller until it is sent, and a mail that finds the queue
// full queued anyway or unrecorded.
TEST_F(AlertTest, DeliveriesBeyondTheBoundWaitInTheQueue) {
  auto s = standIn("stall-mail");
  email::Transport t;
  t.timeout = std::chrono::seconds(3);
  t.max_deliveries = 1;
  // Room for one waiting mail, so of three alerts the first is under way, the second waits and the
  // third is turned away.
  t.max_waiting = 1;
  auto server = serverFor(*s, {}, t);
  std::thread held([&] { EXPECT_FALSE(SelfAlert(*server, {"held", "m", {"a@y.test"}}).ok()); });
  ASSERT_TRUE(s->WaitFor("stall", 1, std::chrono::seconds(10))) << s->Output();
  // Success here means accepted into the queue. This mail fails later, and the caller has already
  // returned by then, so the failure shows in the log and the record.
  EXPECT_TRUE(SelfAlert(*server, {"queued", "m", {"b@y.test"}}).ok()) << "queued: its outcome is logged later";
  EXPECT_EQ(server->deliveries().Waiting(), 1u);
  auto full = SelfAlert(*server, {"turned away", "m", {"c@y.test"}});
  EXPECT_EQ(full.message(),
            "SelfAlert: 发送邮件出错: not sent: 1 deliveries at once under way and 1 mails waiting for one");
  held.join();
  // The slot is free: the queued mail reaches the server on a queue thread.
  ASSERT_TRUE(s->WaitFor("stall", 2, std::chrono::seconds(10))) << s->Output();
  std::vector<NotificationRecord> rows;
  // The queued mail is recorded on another thread that the test cannot join, so it polls: 200
  // tries of 50 ms, about ten seconds at most.
  for (int i = 0; i < 200 && (rows = Records()).size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), 3u);
  // The order follows when each outcome was known: the refusal at once, then the held mail at its
  // timeout, then the queued one, which started after that.
  EXPECT_EQ(rows[0].receiver, "c@y.test");
  EXPECT_EQ(rows[0].details, "not sent: 1 deliveries at once under way and 1 mails waiting for one");
  EXPECT_EQ(rows[1].receiver, "a@y.test");
  EXPECT_EQ(rows[2].receiver, "b@y.test");
  EXPECT_EQ(rows[2].title, "queued");
  for (const auto& row : rows) EXPECT_EQ(row.state, 0);
  for (size_t i : {1, 2}) {
    EXPECT_NE(rows[i].details.find("(no answer to MAIL FROM)"), std::string::npos) << rows[i].details;
  }
  EXPECT_NE(LogCapture::Get().All().find("\"queued\": 发送邮件出错: "), std::string::npos) << LogCapture::Get().All();
  EXPECT_EQ(server->deliveries().Waiting(), 0u);
}

// Catches: mail sent or recorded while the server is not usable.
TEST_F(AlertTest, NotCapableSendsNothing) {
  auto s = standIn();
  auto server = serverFor(*s, row([](Row& r) { r.is_enable = false; }));
  // Switched-off mail is not an error: the caller gets success, with nothing sent or recorded.
  EXPECT_TRUE(SelfAlert(*server, {"T", "m", {"a@y.test"}}).ok());
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(s->Lines().empty());
}

// Catches: a reload that lets one mail take the name of one load and the
// account of another (a data race on the settings, under the race
// detector).
TEST_F(AlertTest, ParallelAlertsDuringReloads) {
  auto s = standIn();
  auto server = serverFor(*s, row([](Row& r) {
    r.contact_name = "Name A";
    r.account = "a@x.test";
  }));
  // Atomic because the main thread sets it while the reloader reads it.
  std::atomic<bool> done{false};
  std::thread reloader([&] {
    for (int i = 0; !done; ++i) {
      // Both columns change in one UPDATE, so the table holds either pair A or pair B. A mixed
      // pair in a mail could then come only from how the settings are read or swapped.
      const bool b = i % 2 == 0;
      (void)shared().Exec("UPDATE mail_server_config SET contact_name = ?, account = ?", b ? "Name B" : "Name A",
                          b ? "b@x.test" : "a@x.test");
      server->LoadConfig(true);
    }
  });
  std::vector<std::thread> senders;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    senders.emplace_back([&, i] {
      EXPECT_TRUE(SelfAlert(*server, {"T" + std::to_string(i), "m", {"r@y.test"}}).ok());
    });
  }
  // The senders are joined before the reloader is told to stop, so settings keep changing until
  // the last alert has returned.
  for (auto& t : senders) t.join();
  done = true;
  reloader.join();
  ASSERT_TRUE(s->WaitFor("mail", 20, std::chrono::seconds(20)));
  for (const auto& m : s->Events("mail")) {
    const std::string from = testing_util::MailHeader(m["data"], "From");
    const std::string envelope = m["from"];
    // Checks the name and address of the From header and the envelope sender together; all three
    // have to come from the same load.
    EXPECT_TRUE((from == "\"Name A\" <a@x.test>" && envelope == "a@x.test") ||
                (from == "\"Name B\" <b@x.test>" && envelope == "b@x.test"))
        << from << " / " << envelope;
  }
  auto rows = Records();
  ASSERT_EQ(rows.size(), 20u);
}

}  // namespace
}  // namespace notification
