// Delivery against the SMTP stand-in over loopback.
#include "notification/email/smtp.h"

#include <gtest/gtest.h>

#include "testing/smtp/stand_in.h"
#include "testing/smtp/test_ca.h"

namespace notification::email {
namespace {

using platform::Code;
using testing_util::SmtpStandIn;
using testing_util::SmtpStandInOptions;

class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_util::WriteTestCa(dir_.path(), "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost", &ca_));
    other_dir_ = dir_.File("other");
    dir_.Write("other/.keep", "");
    ASSERT_TRUE(testing_util::WriteTestCa(other_dir_, "DNS:other.test", &other_));
  }
  std::unique_ptr<SmtpStandIn> start(std::string mode, std::string host = "127.0.0.1", bool other_cert = false,
                                     std::vector<std::string> refuse = {}) {
    SmtpStandInOptions o;
    o.mode = std::move(mode);
    o.host = std::move(host);
    const auto& files = other_cert ? other_ : ca_;
    o.cert = files.server_cert;
    o.key = files.server_key;
    o.user = "sender@x.test";
    o.password = "s3cret";
    o.refuse = std::move(refuse);
    auto s = std::make_unique<SmtpStandIn>(o);
    EXPECT_TRUE(s->ok()) << s->Output();
    return s;
  }
  Transport transport() const {
    Transport t;
    t.ca_file = ca_.ca_cert;
    t.timeout = std::chrono::seconds(10);
    return t;
  }
  static Message mail() {
    Message m;
    m.from = {"Zerin", "sender@x.test"};
    m.to = {"b@y.test", "c@y.test"};
    m.subject = "abc";
    m.body = "<p>hello</p>";
    m.body_content_type = "text/html";
    return m;
  }

  testing_util::TempDir dir_;
  std::string other_dir_;
  testing_util::TestCaFiles ca_, other_;
};

// Catches: a wrong EHLO name, the display name in MAIL FROM, recipients
// lost or reordered, and a plain server that cannot be used without TLS.
TEST_F(SmtpTest, PlainWithoutStarttls) {
  auto s = start("plain");
  Message m = mail();
  m.bcc = {"hidden@y.test"};
  ASSERT_TRUE(Send(false, s->addr(), {}, m, transport()).ok()) << s->Output();
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
  auto mail = s->Events("mail")[0];
  EXPECT_EQ(s->Events("ehlo")[0]["name"], "localhost");
  EXPECT_EQ(mail["from"], "sender@x.test");
  EXPECT_EQ(mail["rcpt"], (nlohmann::json{"b@y.test", "c@y.test", "hidden@y.test"}));
  EXPECT_FALSE(mail["tls"].get<bool>());
  const std::string data = mail["data"];
  EXPECT_EQ(testing_util::MailHeader(data, "To"), "b@y.test,c@y.test");
  EXPECT_EQ(data.find("hidden"), std::string::npos);
  EXPECT_EQ(testing_util::MailHeader(data, "Subject"), "=?UTF-8?B?YWJj?=");
}

// Catches: TLS not used when offered, or used without checking the
// certificate for the host.
TEST_F(SmtpTest, TlsVariants) {
  struct Case {
    const char* name;
    const char* mode;
    bool implicit_tls;
    bool other_cert;
    bool ok;
  };
  const Case cases[] = {
      {"STARTTLS offered: upgraded", "starttls", false, false, true},
      {"implicit TLS trusting the test CA", "tls", true, false, true},
      {"implicit TLS, certificate of another host", "tls", true, true, false},
      {"STARTTLS, certificate of another host", "starttls", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = start(c.mode, "127.0.0.1", c.other_cert);
    auto st = Send(c.implicit_tls, s->addr(), {}, mail(), transport());
    EXPECT_EQ(st.ok(), c.ok) << st.ToString() << "\n" << s->Output();
    if (c.ok) {
      ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
      EXPECT_TRUE(s->Events("mail")[0]["tls"].get<bool>());
      if (!c.implicit_tls) {
        EXPECT_EQ(s->Lines()[1], "STARTTLS");
      }
    } else {
      EXPECT_EQ(st.code(), Code::kIo);
      EXPECT_TRUE(s->Events("mail").empty());
      for (const auto& l : s->Lines()) EXPECT_EQ(l.find("MAIL"), std::string::npos) << l;
    }
  }
}

// Catches: credentials sent in clear to another host, a mechanism other
// than the one chosen, or the LOGIN prompts left unanswered.
TEST_F(SmtpTest, Authentication) {
  struct Case {
    const char* name;
    const char* mode;
    const char* host;
    Mechanism mechanism;
    std::string password;
    bool ok;
    const char* mechanism_seen;  // "" when the stand-in must see no AUTH
    bool auth_over_tls;
  };
  const Case cases[] = {
      {"PLAIN after STARTTLS, remote", "starttls,auth", "127.0.0.2", Mechanism::kPlain, "s3cret", true, "PLAIN", true},
      {"LOGIN after STARTTLS, remote", "starttls,auth", "127.0.0.2", Mechanism::kLogin, "s3cret", true, "LOGIN", true},
      {"PLAIN over implicit TLS", "tls,auth", "127.0.0.2", Mechanism::kPlain, "s3cret", true, "PLAIN", true},
      {"PLAIN to the local host in clear", "auth", "127.0.0.1", Mechanism::kPlain, "s3cret", true, "PLAIN", false},
      {"LOGIN to the local host in clear", "auth", "127.0.0.1", Mechanism::kLogin, "s3cret", true, "LOGIN", false},
      {"PLAIN, no STARTTLS, remote", "auth", "127.0.0.2", Mechanism::kPlain, "s3cret", false, "", false},
      {"LOGIN, no STARTTLS, remote", "auth", "127.0.0.2", Mechanism::kLogin, "s3cret", false, "", false},
      {"wrong password", "starttls,auth", "127.0.0.2", Mechanism::kPlain, "wrong", false, "PLAIN", true},
      {"server offers no AUTH", "starttls", "127.0.0.2", Mechanism::kPlain, "s3cret", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = start(c.mode, c.host);
    Auth auth{c.mechanism, "sender@x.test", c.password};
    auto st = Send(c.mode == std::string("tls,auth"), s->addr(), auth, mail(), transport());
    EXPECT_EQ(st.ok(), c.ok) << st.ToString() << "\n" << s->Output();
    if (c.ok) {
      ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
    } else {
      EXPECT_TRUE(s->Events("mail").empty()) << s->Output();
    }
    auto auths = s->Events("auth");
    if (std::string(c.mechanism_seen).empty()) {
      EXPECT_TRUE(auths.empty()) << s->Output();
      for (const auto& l : s->Lines()) {
        EXPECT_NE(l.rfind("AUTH", 0), 0u) << l;
        EXPECT_EQ(l.find("s3cret"), std::string::npos);
      }
    } else {
      ASSERT_EQ(auths.size(), 1u) << s->Output();
      EXPECT_EQ(auths[0]["mechanism"], c.mechanism_seen);
      EXPECT_EQ(auths[0]["user"], "sender@x.test");
      for (const auto& r : s->Events("line")) {
        if (r["text"].get<std::string>().rfind("AUTH", 0) == 0) {
          EXPECT_EQ(r["tls"].get<bool>(), c.auth_over_tls);
        }
      }
    }
  }
}

// Catches: a mail delivered to the accepted recipients after another was
// refused.
TEST_F(SmtpTest, RefusedRecipientStopsBeforeData) {
  auto s = start("plain", "127.0.0.1", false, {"c@y.test"});
  auto st = Send(false, s->addr(), {}, mail(), transport());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("550"), std::string::npos) << st.message();
  for (const auto& l : s->Lines()) EXPECT_NE(l, "DATA");
  EXPECT_TRUE(s->Events("mail").empty());
}

// Catches: a server that stops answering at any point of the dialogue
// holding the send past its time-out (each reply waited for on its own, and
// the QUIT after the failure waited for once more), and a time-out that
// does not say which command got no answer.
TEST_F(SmtpTest, StalledDialogueFailsWithinTheTimeOut) {
  struct Case {
    const char* mode;
    const char* stall;  // the stand-in's stall record; "" for none
    const char* unanswered;
  };
  const Case cases[] = {
      {"silent", "", "(no answer to the greeting)"},
      {"stall-ehlo", "ehlo", "(no answer to EHLO)"},
      {"stall-mail", "mail", "(no answer to MAIL FROM)"},
      {"stall-data", "data", "(no answer to the end of the message)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto s = start(c.mode);
    Transport t = transport();
    t.timeout = std::chrono::seconds(2);
    const auto begin = std::chrono::steady_clock::now();
    auto st = Send(false, s->addr(), {}, mail(), t);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(st.code(), Code::kTimeout) << st.ToString();
    EXPECT_NE(st.message().find(c.unanswered), std::string::npos) << st.message();
    EXPECT_LT(took, t.timeout + std::chrono::seconds(2));
    if (*c.stall) {
      auto stalls = s->Events("stall");
      ASSERT_EQ(stalls.size(), 1u) << s->Output();
      EXPECT_EQ(stalls[0]["at"], c.stall);
    }
  }
}

// Catches: the failure recorded with the server's answer to QUIT ("221
// Bye") instead of its refusal of the recipient, and a server that does not
// answer QUIT after the refusal holding the send past its time-out.
TEST_F(SmtpTest, RefusedRecipientQuotesTheRefusal) {
  for (const char* mode : {"plain", "stall-quit"}) {
    SCOPED_TRACE(mode);
    auto s = start(mode, "127.0.0.1", false, {"c@y.test"});
    Transport t = transport();
    t.timeout = std::chrono::seconds(2);
    const auto begin = std::chrono::steady_clock::now();
    auto st = Send(false, s->addr(), {}, mail(), t);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, t.timeout + std::chrono::seconds(2));
    EXPECT_EQ(st.code(), Code::kIo) << st.ToString();
    EXPECT_EQ(st.message(), "RCPT failed: 550 (server: 550 5.1.1 recipient refused)");
    EXPECT_EQ(s->Lines().back(), "QUIT");
  }
}

// Catches: a mail the server took reported as failed because its QUIT
// went unanswered, and that QUIT holding the send past the time-out.
TEST_F(SmtpTest, UnansweredQuitAfterAcceptedData) {
  auto s = start("stall-quit");
  Transport t = transport();
  t.timeout = std::chrono::seconds(2);
  const auto begin = std::chrono::steady_clock::now();
  auto st = Send(false, s->addr(), {}, mail(), t);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, t.timeout + std::chrono::seconds(2));
  EXPECT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(s->Events("mail").size(), 1u);
  ASSERT_EQ(s->Events("stall").size(), 1u);
}

// Catches: an address with a line end reaching RCPT TO or a header, where
// it would add a recipient or a header of the sender's choosing.
TEST_F(SmtpTest, UnsafeAddressSendsNothing) {
  auto s = start("plain");
  Message m = mail();
  m.to = {"b@y.test", "a@x.test\r\nBcc: b@y.test"};
  EXPECT_EQ(Send(false, s->addr(), {}, m, transport()).code(), Code::kInvalid);
  m = mail();
  m.from.address = "sender@x.test>\r\nRCPT TO:<evil@y.test";
  EXPECT_EQ(Send(false, s->addr(), {}, m, transport()).code(), Code::kInvalid);
  // A later good mail is the first thing the stand-in sees.
  ASSERT_TRUE(Send(false, s->addr(), {}, mail(), transport()).ok());
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
  EXPECT_EQ(s->Events("ehlo").size(), 1u);
  EXPECT_EQ(s->Events("mail")[0]["rcpt"].size(), 2u);
}

// Catches: a line beginning with "." sent as is (the server would drop the
// dot, or end the data there).
TEST_F(SmtpTest, DotLinesAreStuffedAndArriveWhole) {
  auto s = start("plain");
  Message m = mail();
  m.AttachBuffer("note.eml", "Subject: n\r\n\r\n.first\r\n.\r\nlast\r\n", true);
  ASSERT_TRUE(Send(false, s->addr(), {}, m, transport()).ok());
  ASSERT_TRUE(s->WaitFor("mail", 1, std::chrono::seconds(10)));
  const auto mail = s->Events("mail")[0];
  const std::string raw = mail["raw"], data = mail["data"];
  EXPECT_NE(raw.find("\r\n..first\r\n..\r\nlast\r\n"), std::string::npos) << raw;
  EXPECT_NE(data.find("\r\n\r\n.first\r\n.\r\nlast\r\n\r\n--"), std::string::npos) << data;
  EXPECT_EQ(data.substr(data.find("\r\nTo: ")), m.Bytes().substr(m.Bytes().find("\r\nTo: ")) + "\r\n");
}

}  // namespace
}  // namespace notification::email
