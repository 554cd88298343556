// The mail server settings over HTTP on the real program, with a recording
// stand-in for the notification service: the first insert, later updates,
// the member limits in order, the stored password form and the notice.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/signed_in.h"
#include "infras/repos/tests/rows.h"
#include "mirel/utils/base64.h"
#include "testing/fake_http_server.h"

namespace admin::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr char kNotice[] = "/notification_private/api/v1/mail_server_config";

class SmtpTest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    if (HasFatalFailure()) return;
    staff_ = AddAdmin("staff", "staff@example.com", false);
    ASSERT_TRUE(notifier_.Start().ok());
    notifier_.Answer("POST", kNotice, {200, {}, ""});
    WriteProfile(ProfileText("[rpc]\nnotification_url = " + notifier_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
    token_ = TokenOf(staff_, "staff");
  }
  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }
  std::string Put(const json& body) { return Said(CallAs(token_, "PUT", "/admin/api/v1/zerin/smtpserver", body)); }
  json View() { return json::parse(CallAs(token_, "GET", "/admin/api/v1/zerin/smtpserver").body); }
  // The stored row, every column, as one text.
  std::string StoredRow() {
    auto r = zerin().Query(
        "SELECT CONCAT_WS('|', `is_enable`, `contact_name`, `description`, `host`, `port`, `account`, `password`, "
        "`tls`, UNIX_TIMESTAMP(`create_at`), UNIX_TIMESTAMP(`update_at`)) FROM `mail_server_config`");
    return r.ok() && !r->empty() ? (*r)[0].String(0).value_or("") : "";
  }
  std::string StoredPassword() {
    auto r = zerin().Query("SELECT `password` FROM `mail_server_config`");
    return r.ok() && !r->empty() ? (*r)[0].String(0).value_or("") : "";
  }
  size_t Notices() { return notifier_.RequestsTo("POST", kNotice).size(); }

  testing_util::FakeHttpServer notifier_;
  int64_t staff_ = 0;
  std::string token_;
};

// Catches: no null for an empty table, the first insert left unannounced
// (a running notification service would never load it), a later PUT that
// loses members it did not name or keeps update_at, or a view carrying the
// stored password.
TEST_F(SmtpTest, FirstInsertThenUpdates) {
  EXPECT_EQ(Said(CallAs(token_, "GET", "/admin/api/v1/zerin/smtpserver")), "200 null");
  EXPECT_EQ(Put({{"enable", true},
                 {"contact_name", "ops"},
                 {"description", "main relay"},
                 {"host", "smtp.example.com"},
                 {"port", 465},
                 {"account", "mailer"},
                 {"tls", true},
                 {"password", "pw"}}),
            "200 ");
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `mail_server_config`"), 1);
  EXPECT_EQ(Notices(), 1u);
  EXPECT_EQ(StoredPassword(), "cHc=");
  auto v = View();
  EXPECT_EQ(v.dump(), json::parse(R"({"enable":true,"contact_name":"ops","description":"main relay",
      "host":"smtp.example.com","port":465,"account":"mailer","password":"","tls":true,
      "create_at":)" + v["create_at"].dump() +
                                  R"(,"update_at":)" + v["update_at"].dump() + "}")
                          .dump());
  EXPECT_GT(v["create_at"].get<int64_t>(), 1700000000);

  ASSERT_TRUE(zerin().Exec("UPDATE `mail_server_config` SET `update_at` = '2024-01-01 00:00:00'").ok());
  EXPECT_EQ(Put({{"port", 25}}), "200 ");
  EXPECT_EQ(Notices(), 2u);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `mail_server_config`"), 1);
  EXPECT_EQ(StoredPassword(), "cHc=") << "a PUT without a password keeps it";
  v = View();
  EXPECT_EQ(v["port"], 25);
  EXPECT_EQ(v["host"], "smtp.example.com");
  EXPECT_EQ(v["password"], "");
  EXPECT_GT(v["update_at"].get<int64_t>(), 1704067200);

  EXPECT_EQ(Put({{"password", ""}, {"tls", false}}), "200 ");
  EXPECT_EQ(StoredPassword(), "");
  EXPECT_EQ(View()["tls"], false);
}

// Catches: a limit off by one, members checked out of order, a password
// cut to fit the column (or stored in another form than Base64), and a
// refused PUT that still wrote or notified.
TEST_F(SmtpTest, MemberLimitsInOrder) {
  ASSERT_EQ(Put({{"host", "h"}}), "200 ");
  const std::string at_start = StoredRow();
  const size_t notices = Notices();
  struct Case {
    const char* name;
    json body;
    std::string said;
  };
  auto refused = [](const char* text) { return std::string(R"(400 {"errno":107,"errmsg":")") + text + "\"}"; };
  const Case bad[] = {
      {"host of 46 bytes", {{"host", std::string(46, 'h')}}, refused("host length exceeded limit.")},
      {"port 65536", {{"port", 65536}}, refused("Port is not in valid range..")},
      {"port -1", {{"port", -1}}, refused("Port is not in valid range..")},
      {"host and port both bad",
       {{"port", 70000}, {"host", std::string(46, 'h')}},
       refused("host length exceeded limit.")},
      {"contact name of 101 bytes",
       {{"contact_name", std::string(101, 'c')}},
       refused("contact name length exceeded limit.")},
      {"description of 101 bytes",
       {{"description", std::string(101, 'd')}},
       refused("description length exceeded limit.")},
      {"account of 46 bytes", {{"account", std::string(46, 'a')}}, refused("Account length exceeded limit.")},
      {"password of 34 bytes", {{"password", std::string(34, 'p')}}, refused("Password length exceeded limit.")},
      {"port as text",
       {{"port", "25"}},
       refused("code=400, message=Unmarshal type error: expected=int64, got=string, field=port, offset=0")},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Put(c.body), c.said);
    EXPECT_EQ(StoredRow(), at_start);
    EXPECT_EQ(Notices(), notices);
  }
  const std::string password(33, 'p');
  EXPECT_EQ(Put({{"host", std::string(45, 'h')}, {"port", 65535}, {"password", password}}), "200 ");
  auto v = View();
  EXPECT_EQ(v["host"], std::string(45, 'h'));
  EXPECT_EQ(v["port"], 65535);
  EXPECT_EQ(v["password"], "");
  std::string stored = StoredPassword();
  EXPECT_EQ(stored.size(), 44u);
  auto clear = mirel::Base64Decode(stored);
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(*clear, password);
}

// Catches: a failed notice answered as success, or the row rolled back
// after it (the edit stands; only the notice failed).
TEST_F(SmtpTest, NoticeFailureAfterTheWrite) {
  notifier_.Stop();
  auto first = CallAs(token_, "PUT", "/admin/api/v1/zerin/smtpserver", {{"host", "first.example.com"}});
  EXPECT_EQ(first.status, 500) << first.body;
  EXPECT_NE(first.body.find(R"("errno":100)"), std::string::npos) << first.body;
  EXPECT_EQ(View()["host"], "first.example.com");
  auto second = CallAs(token_, "PUT", "/admin/api/v1/zerin/smtpserver", {{"host", "down.example.com"}});
  EXPECT_EQ(second.status, 500) << second.body;
  EXPECT_EQ(View()["host"], "down.example.com");
}

// Catches: the notification service's refusal answered otherwise than it
// came.
TEST_F(SmtpTest, NoticeRefusalIsPassedOn) {
  notifier_.Answer("POST", kNotice, {503, {}, R"({"errno":170,"errmsg":"busy"})"});
  EXPECT_EQ(Put({{"host", "h"}}), R"(503 {"errno":170,"errmsg":"busy"})");
  EXPECT_EQ(View()["host"], "h");
}

}  // namespace
}  // namespace admin::testing
