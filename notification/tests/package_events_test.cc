// The package-event mails: texts, the fields of each event type for users
// and monitors, deletion rules, escaping, and delivery to users and
// monitors with the failures of some.
#include "notification/models/package_events.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "notification/tests/log_capture.h"
#include "notification/tests/mail_fixture.h"
#include "testing/temp_dir.h"

namespace notification {
namespace {

using platform::Result;
using testing_util::TempDir;

const char* const kMembers[] = {"UiHello",     "UiContent",    "UiProjectNameTH", "ProjectName",  "UiFileNumberTD",
                                "Files",       "UiFileSizeTD", "FileSize",        "UISendTimeTD", "SendTime",
                                "UIEndTimeTD", "EventTime",    "UINotes",         "URL",          "SHOW",
                                "ButtonName",  "UiTovan"};

// Templates that print every member as "Name=[value]" lines.
class EventFieldRoot {
 public:
  // Writes one text under three template names, so a test reads the fields in the same way
  // whichever of them an event type uses. For "SHOW" the line is "SHOW=[{{SHOW}}]", which a
  // rendered mail turns into "SHOW=[none]". The brackets keep an empty value visible as "[]".
  EventFieldRoot() {
    std::string t;
    for (const char* m : kMembers) t += std::string(m) + "=[{{" + m + "}}]\n";
    for (const char* f : {"table1.html", "table4.html", "table5.html"}) {
      dir_.Write(std::string("static/templates/events_notify/") + f, t);
    }
  }
  // The trailing slash is part of the value, as in the root that ShippedTemplatesEscape passes for
  // the real templates.
  std::string root() const { return dir_.path() + "/"; }

 private:
  TempDir dir_;
};

// Inverse of the templates of EventFieldRoot: removes the frame around the body and splits the
// rest into names and values. The body must carry both kFrameHead and kFrameClose, since the cuts
// go by their lengths alone and a shorter body would throw. A value must not contain "]" followed
// by a line break, which would end it early.
std::map<std::string, std::string> eventFields(const MailConnect& m) {
  std::string body = m.message.body.substr(kFrameHead.size());
  body.resize(body.size() - kFrameClose.size());
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eq = body.find("=[", pos), end = body.find("]\n", pos);
    // Without this check a missing separator would give npos, and the arithmetic below would wrap
    // around.
    if (eq == std::string::npos || end == std::string::npos) break;
    // For "SHOW=[none]\n" from position 0, eq is 4 and end is 10: the name is the first 4
    // characters, the value starts at 6 and has 10 - 4 - 2 = 4 characters, and the next line
    // starts at 12.
    out[body.substr(pos, eq - pos)] = body.substr(eq + 2, end - eq - 2);
    pos = end + 2;
  }
  return out;
}

// Fills the members of every event type at once, so one baseline serves them all and the type
// alone selects what a mail shows. The sender (Sam) and the receiver (Dan) have different names,
// so a text that mixes them up fails.
Event event(const std::string& type) {
  Event e;
  e.ev_type = type;
  // Far from the 3600 and 7200 of the transfer states below, so a mail that takes its time from
  // the wrong member shows another date.
  e.ev_time = 1700000000;
  e.package.title = "T";
  e.package.notes = "n";
  e.package.project_name = "Sales";
  e.package.size = 1536;
  e.package.files_num = 3;
  e.package.sender.user = {"s1", "Sam"};
  for (TransferState* st :
       {&e.finish_own_upload, &e.finish_own_download, &e.start_downloading, &e.finish_downloading}) {
    st->user = {"d1", "Dan"};
    st->start_time = 3600;
    st->finish_time = 7200;
  }
  // Operation 1 gives the wording for a file the user sent, and error 1152 falls in reason class
  // 5, "no enough storage".
  e.transfer_error = {"p", 1, 1152};
  return e;
}

UserInfoPub user(const std::string& lang = "en") {
  UserInfoPub u;
  u.name = "Uma";
  u.language = lang;
  // Zones count hours to be added to local time to reach GMT, so -8 is shown as "GMT +08:00".
  u.time_zone = -8;
  u.email = "uma@y.test";
  u.pub_methods = {"email"};
  u.url_pkg_download = "https://x.test/d/1";
  return u;
}

// The label has the opposite sign of the stored zone, and the time is the GMT time minus the zone:
// 0 with zone 5 is 19:00 on the day before. Label and time must keep the same convention, or a
// mail would show a time that contradicts its own label.
TEST(EventTexts, TimeZones) {
  EXPECT_EQ(GetTimeZone(-8), "(GMT +08:00)");
  EXPECT_EQ(GetTimeZone(0), "(GMT +00:00)");
  EXPECT_EQ(GetTimeZone(5), "(GMT -05:00)");
  EXPECT_EQ(GetTimeZone(-10), "(GMT +10:00)");
  EXPECT_EQ(GetTimeZone(12), "(GMT -12:00)");
  EXPECT_EQ(GetTimeZoneTime(0, -8), "1970-01-01 08:00:00");
  EXPECT_EQ(GetTimeZoneTime(0, 5), "1969-12-31 19:00:00");
  EXPECT_EQ(GetTimeZoneTime(1700000000, 0), "2023-11-14 22:13:20");
}

// The unit is chosen from the whole number of bytes before rounding, so one byte below a limit
// stays in the smaller unit: 1048575 / 1024 = 1023.999 prints as "1024.00KB". 1152 bytes are
// exactly 1.125KB, a tie that prints as 1.12. TB is the largest unit, so 3 * 2^50 bytes give
// 3072.00TB, and a negative count stays in bytes.
TEST(EventTexts, Sizes) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0B"},
      {-5, "-5B"},
      {1023, "1023B"},
      {1024, "1.00KB"},
      {1152, "1.12KB"},
      {1536, "1.50KB"},
      {1048575, "1024.00KB"},
      {1048576, "1.00MB"},
      {int64_t{5} << 30, "5.00GB"},
      {(int64_t{1} << 40) - 1, "1024.00GB"},
      {int64_t{1} << 40, "1.00TB"},
      {int64_t{3} << 50, "3072.00TB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(MathChangeUnit(n), text) << n;
}

// Pins the edges of the classes: 1151 is class 4 but 1152 is class 5, and 1111 is class 0 although
// 1106 and 1112 are class 6. A number outside the known ones, such as -1, is class 0.
TEST(EventTexts, ReasonClasses) {
  const std::pair<int64_t, int> cases[] = {{0, 0},     {-1499, 1}, {19, 1},   {-398, 2}, {20, 2},
                                           {-1498, 3}, {26, 3},    {1120, 4}, {1151, 4}, {1152, 5},
                                           {1153, 5},  {1106, 6},  {1112, 6}, {1111, 0}, {-1, 0}};
  for (const auto& [n, c] : cases) EXPECT_EQ(ReasonClass(n), c) << n;
  EXPECT_EQ(ReasonText(5, "en"), "no enough storage");
  EXPECT_EQ(ReasonText(6, "zh-tw"), "賬號受限");
  EXPECT_EQ(ReasonText(0, "zh-cn"), "未知");
  // Language codes are matched with their case, and an unmatched one gives an empty text rather
  // than the English one.
  EXPECT_EQ(ReasonText(1, "EN"), "");
}

class EventMailTest : public ::testing::Test {
 protected:
  // Takes the user by value because InitEventNofity may write to it: an empty language becomes
  // "en". The change stays in this copy, so a test that wants to see it calls InitEventNofity
  // itself.
  Result<MailConnect> userMail(const Event& e, UserInfoPub u = user()) {
    return InitEventNofity(server_, root_.root(), u, e);
  }
  // The monitor is the same in each call. Three outcomes are possible: an error, a mail, or
  // success with an empty optional for an event type that monitors get no copy of.
  Result<std::optional<MailConnect>> monitorMail(const Event& e, UserInfoPub u = user()) {
    return InitToMonitor(server_, root_.root(), u, e, {"Mo", "mo@y.test"});
  }
  // Has no database behind it, which is enough here because these tests build mails and do not
  // send them.
  MailServer server_{nullptr, {}};
  EventFieldRoot root_;
};

// Catches: a content text that differs from the mail's wording, or the
// subject taken from elsewhere.
TEST_F(EventMailTest, ContentByTypeForUserAndMonitor) {
  // The monitor's text names the people that the user's text calls "you" or "your", so each case
  // needs both.
  struct Case {
    const char* type;
    const char* lang;
    std::string user_text;
    std::string monitor_text;
  };
  const Case cases[] = {
      {"new", "en", "You have a new package T from Sam.", "Uma has a new package T from Sam."},
      {"new", "zh-cn", "您收到一份来自 Sam 的新包裹 T.", "Uma 收到一份来自 Sam 的新包裹 T."},
      {"start_downloading", "en", "Dan started to download your package T.",
       "Dan started to download the package T from Sam."},
      {"start_downloading", "zh-tw", "你發送的包裹 T，收件人 Dan 開始下載.", "Sam 發送的包裹 T，收件人 Dan 開始下載."},
      {"finish_own_upload", "en", "Your package T has been uploaded completely.",
       "The package T from Sam has been uploaded completely."},
      {"finish_own_download", "en", "The package T from Sam has been downloaded completely.",
       "The package T from Sam has been downloaded completely by Dan."},
      {"finish_own_download", "zh-cn", "您收到来自 Sam的T包裹,已经下载完成.",
       "Dan 收到来自 Sam 的 T 包裹,已经下载完成."},
      {"finish_downloading", "en", "Your package T has been downloaded by Dan.",
       "The package T from Sam has been downloaded by Dan."},
      {"finish_downloading", "zh-tw", "您發送的包裹 T, 收件人 Dan 已經下載完成.",
       "Sam 發送的包裹 T, 收件人 Dan 已經下載完成."},
      {"transfer_error", "en", "The file T you sent is abnormal! Because of no enough storage. Error code: 1152",
       "Uma Send File T, an exception occurred! Because of no enough storage. Error code: 1152"},
      {"transfer_error", "zh-tw", "您發送的包裹 T 由於存儲空間不足原因發生傳輸異常! 錯誤碼: 1152",
       "Uma 發送包裹 T 由於存儲空間不足發生傳輸異常! 錯誤碼: 1152"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.lang);
    auto m = userMail(event(c.type), user(c.lang));
    ASSERT_TRUE(m.ok()) << m.status().ToString();
    EXPECT_EQ(m->message.subject, c.user_text);
    // The same sentence is subject and content, so both are compared with one expected text.
    EXPECT_EQ(eventFields(*m)["UiContent"], c.user_text);
    auto copy = monitorMail(event(c.type), user(c.lang));
    // Both conditions come before the dereferences below: an ok result can still hold no mail.
    ASSERT_TRUE(copy.ok() && copy->has_value()) << copy.status().ToString();
    EXPECT_EQ((*copy)->message.subject, c.monitor_text);
    EXPECT_EQ((*copy)->message.to, std::vector<std::string>{"mo@y.test"});
  }
}

// The text is put together from optional pieces. Operation 0 leaves out the part about the file,
// and an error of class 0 leaves out the reason instead of printing the "unknown" of ReasonText.
// With {0, 0} in English only the error code remains; {2, 19} has the wording for a received file
// and, from class 1, the network reason; {2, 7} keeps the file and drops the reason.
TEST_F(EventMailTest, TransferErrorPieces) {
  struct Case {
    int64_t op, err;
    const char* lang;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "en", "Error code: 0"},
      {0, 0, "zh-cn", "发生传输异常! 错误码: 0"},
      {2, 19, "en", "An abnormality has occurred in the file you received T! Because of network error. Error code: 19"},
      {2, 7, "zh-cn", "您接收的包裹 T 发生传输异常! 错误码: 7"},
  };
  for (const auto& c : cases) {
    Event e = event("transfer_error");
    e.transfer_error = {"p", c.op, c.err};
    auto m = userMail(e, user(c.lang));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->message.subject, c.text);
  }
}

// Catches: the wrong member's times, a time label without its zone, the
// button shown to a monitor or on another type.
TEST_F(EventMailTest, FieldsOfTheTemplates) {
  auto m = userMail(event("new"));
  ASSERT_TRUE(m.ok());
  auto f = eventFields(*m);
  EXPECT_EQ(f["UiHello"], "Hello, Uma:");
  EXPECT_EQ(f["UISendTimeTD"], "Sending time(GMT +08:00)");
  // 1700000000 is 22:13:20 GMT on 14 November; eight hours more give 06:13:20 on the next day.
  EXPECT_EQ(f["SendTime"], "2023-11-15 06:13:20");
  EXPECT_EQ(f["ProjectName"], "Sales");
  EXPECT_EQ(f["Files"], "3");
  EXPECT_EQ(f["FileSize"], "1.50KB");
  EXPECT_EQ(f["UINotes"], "Remarks: n");
  EXPECT_EQ(f["URL"], "https://x.test/d/1");
  EXPECT_EQ(f["SHOW"], "inline-block");
  EXPECT_EQ(f["ButtonName"], "Download immediately");
  EXPECT_EQ(f["UiTovan"], "This message was sent by Tovan Zerin Enterprise(V3)");

  auto copy = monitorMail(event("new"));
  ASSERT_TRUE(copy.ok());
  // A monitor is greeted by its own name, but the times stay in the zone of the user whose mail is
  // copied. The link is still passed to the template; what hides the button is SHOW being "none"
  // and the empty label.
  f = eventFields(**copy);
  EXPECT_EQ(f["UiHello"], "Hello, Mo:");
  EXPECT_EQ(f["SHOW"], "none");
  EXPECT_EQ(f["ButtonName"], "");
  EXPECT_EQ(f["URL"], "https://x.test/d/1");
  EXPECT_EQ(f["UISendTimeTD"], "Sending time(GMT +08:00)");

  Event up = event("finish_own_upload");
  // A value that must not show up: an upload mail takes both times from finish_own_upload. With
  // zone 5, 3600 is 01:00 GMT and so 20:00 on the day before, and 7200 is 21:00.
  up.ev_time = 999999999;
  UserInfoPub zh = user("zh-cn");
  zh.time_zone = 5;
  m = userMail(up, zh);
  ASSERT_TRUE(m.ok());
  f = eventFields(*m);
  EXPECT_EQ(f["UiHello"], "您好, Uma:");
  EXPECT_EQ(f["UISendTimeTD"], "开始时间(GMT -05:00)");
  EXPECT_EQ(f["SendTime"], "1969-12-31 20:00:00");
  EXPECT_EQ(f["UIEndTimeTD"], "完成时间(GMT -05:00)");
  EXPECT_EQ(f["EventTime"], "1969-12-31 21:00:00");
  EXPECT_EQ(f["SHOW"], "none");

  Event zero = event("new");
  // Time 0 is shown as a real moment, the start of 1970, and not treated as absent.
  zero.ev_time = 0;
  for (const auto& [zone, shown, label] : {std::tuple{-8, "1970-01-01 08:00:00", "Sending time(GMT +08:00)"},
                                           std::tuple{5, "1969-12-31 19:00:00", "Sending time(GMT -05:00)"}}) {
    UserInfoPub u = user();
    u.time_zone = zone;
    f = eventFields(*userMail(zero, u));
    EXPECT_EQ(f["SendTime"], shown);
    EXPECT_EQ(f["UISendTimeTD"], label);
  }
  m = userMail(event("account_kickout"), user("zh-tw"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->message.subject, "您的賬號被強制下線!");
  EXPECT_EQ(eventFields(*m)["UISendTimeTD"], "下線時間(GMT +08:00)");
  // No copy for a kick-out is a success with an empty optional, not an error.
  EXPECT_FALSE(monitorMail(event("account_kickout"))->has_value());
}

// Catches: a deletion mail naming the wrong deleter or the wrong kind of
// administrator.
TEST_F(EventMailTest, DeletionRules) {
  // In DeleteReason the first flag stands for expiry and the second for the system administrator,
  // with a user before and a user after them. Expected texts are compared to the last character,
  // and some of them end without a full stop.
  struct Case {
    const char* type;
    DeleteReason d;
    std::string user_text;
    std::string monitor_text;
  };
  // self has the sender's id "s1" from event(), other is somebody else, and none has an empty id.
  const UserInfo self{"s1", "Sam"}, other{"o1", "Olga"}, none{};
  // The flags decide first: an expired upload is reported as expired although it also names Olga.
  // Without flags, an upload deleted by somebody other than the sender is put down to the
  // workspace administrator, and one deleted by the sender has an empty text. For downloads the
  // last user counts before the first: {self, 0, 0, other} names the administrator, while {self,
  // 0, 0, none} falls back to Sam. With neither user the text is empty.
  const Case cases[] = {
      {"upload_pkg_delete",
       {other, 1, 0, none},
       "Your package T has been expired and deleted",
       "The package T from Sam has been expired and deleted."},
      {"upload_pkg_delete",
       {other, 0, 1, none},
       "Your package T has been deleted by system administrator",
       "The package T from Sam has been deleted by system administrator."},
      {"upload_pkg_delete",
       {other, 0, 0, none},
       "Your package T has been deleted by workspace administrator",
       "The package T from Sam has been deleted by workspace administrator."},
      {"upload_pkg_delete", {self, 0, 0, none}, "", ""},
      {"download_pkg_delete",
       {none, 1, 0, none},
       "The package T from Sam has been expired and deleted.",
       "The package T to Uma from Sam has been expired and deleted."},
      {"download_pkg_delete",
       {none, 0, 1, none},
       "The package T from Sam has been deleted by system administrator.",
       "The package T to Uma from Sam has been deleted by system administrator."},
      {"download_pkg_delete",
       {none, 0, 0, self},
       "The package T from Sam has been deleted by Sam.",
       "The package T to Uma from Sam has been deleted by Sam."},
      {"download_pkg_delete",
       {self, 0, 0, other},
       "The package T from Sam has been deleted by workspace administrator.",
       "The package T to Uma from Sam has been deleted by workspace administrator"},
      {"download_pkg_delete",
       {self, 0, 0, none},
       "The package T from Sam has been deleted by Sam.",
       "The package T to Uma from Sam has been deleted by Sam."},
      {"download_pkg_delete", {none, 0, 0, none}, "", ""},
  };
  for (const auto& c : cases) {
    Event e = event(c.type);
    // Both members get the same reason, so the event type alone picks which one is read.
    e.upload_pkg_delete = e.download_pkg_delete = c.d;
    auto m = userMail(e);
    // An empty text is not a failure: the mail is still built, with an empty subject.
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->message.subject, c.user_text) << c.type;
    auto copy = monitorMail(e);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ((*copy)->message.subject, c.monitor_text) << c.type;
  }
  Event e = event("download_pkg_delete");
  e.download_pkg_delete = {none, 0, 0, self};
  EXPECT_EQ(userMail(e, user("zh-cn"))->message.subject, "来自 Sam 的包裹 T，已被Sam删除。");
}

// Messages are compared in full, including the space that ends some of them. That space tells
// apart the language refusals of the "new" mail and of the kick-out and monitor mails.
TEST_F(EventMailTest, Refusals) {
  auto bad = userMail(event("nosuch"));
  EXPECT_EQ(bad.status().message(), "事件类型: nosuch, 是没有定义的事件类型!");
  EXPECT_EQ(userMail(event("new"), user("EN")).status().message(), "不是系统支持的语言类型!");
  EXPECT_EQ(userMail(event("account_kickout"), user("EN")).status().message(), "不是系统支持的语言类型! ");
  EXPECT_EQ(monitorMail(event("new"), user("EN")).status().message(), "不是系统支持的语言类型! ");
  UserInfoPub noaddr = user();
  noaddr.email.clear();
  EXPECT_EQ(userMail(event("new"), noaddr).status().message(), "收件人不允许为空!");
  // A monitor without an address is an error, unlike the kick-out, where the copy is left out
  // without one.
  auto m = InitToMonitor(server_, root_.root(), user(), event("new"), {"Mo", ""});
  EXPECT_EQ(m.status().message(), "监控人员的email，不允许为空! ");
  // An empty language is English, for the copies too.
  UserInfoPub empty = user("");
  // Called directly, not through userMail, whose copy would hide that the language is written back
  // to the caller's user.
  auto en = InitEventNofity(server_, root_.root(), empty, event("new"));
  ASSERT_TRUE(en.ok());
  EXPECT_EQ(empty.language, "en");
  EXPECT_EQ(en->message.subject, "You have a new package T from Sam.");
}

// Catches: request values reaching the shipped templates unescaped, and a
// download link of another scheme in an href.
TEST_F(EventMailTest, ShippedTemplatesEscape) {
  // The real templates from the source tree, since the ones of EventFieldRoot have no HTML context
  // in which escaping matters.
  const std::string root = std::string(NOTIFICATION_SOURCE_DIR) + "/";
  Event e = event("new");
  e.package.title = "<b>T</b> & \"x\"";
  UserInfoPub u = user();
  u.url_pkg_download = "javascript:alert(1)";
  u.name = "U\" onmouseover=\"x";
  auto m = InitEventNofity(server_, root, u, e);
  ASSERT_TRUE(m.ok()) << m.status().ToString();
  // The subject is plain text and keeps the characters as sent; only the HTML body has them
  // escaped.
  EXPECT_EQ(m->message.subject, "You have a new package <b>T</b> & \"x\" from Sam.");
  const std::string& body = m->message.body;
  EXPECT_NE(body.find("&lt;b&gt;T&lt;/b&gt; &amp; &quot;x&quot;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>T"), std::string::npos);
  // A link that is not a web address must be left out altogether, because escaping would leave
  // "javascript:" working inside an href.
  EXPECT_EQ(body.find("javascript"), std::string::npos);
  // The quote in the name has to arrive as an entity; a raw one would close an attribute and start
  // a new one.
  EXPECT_EQ(body.find("onmouseover=\""), std::string::npos);
  for (const char* t : {"account_kickout", "finish_own_upload"})
    EXPECT_TRUE(InitEventNofity(server_, root, u, event(t)).ok());
}

class EventDeliveryTest : public notification_test::MailDbTest {
 protected:
  void SetUp() override {
    MailDbTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so without this check the
    // set-up would go on without a usable database.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stand_in_.ok()) << stand_in_.Output();
    notification_test::Row row;
    row.port = stand_in_.port();
    InsertRow(row);
    server_ = std::make_unique<MailServer>(&shared(), email::Transport{});
    server_->LoadConfig(false);
    notification_test::LogCapture::Get().Clear();
  }
  // Declared before server_, so it is destroyed after it and the server never outlives the peer it
  // sends to.
  testing_util::SmtpStandIn stand_in_{{}};
  std::unique_ptr<MailServer> server_;
  EventFieldRoot root_;
};

// Catches: mails out of order, a copy missing or sent for a kick-out, and
// a monitor's password reaching a log line or a record.
TEST_F(EventDeliveryTest, UsersAndMonitorsInOrder) {
  // Uma has no language and gets English; Vic has no time zone. Both monitors carry a password
  // that the later checks look for.
  auto body = nlohmann::json::parse(R"({
    "ev_type": "new", "ev_time": 0, "package": {"title": "T", "sender": {"user": {"id": "s1", "name": "Sam"}}},
    "users": [
      {"name": "Uma", "email": "uma@y.test", "pub_methods": ["email"], "time_zone": -8},
      {"name": "Vic", "email": "vic@y.test", "pub_methods": ["email"], "language": "zh-cn"}],
    "email_monitor": [
      {"name": "Mo", "email": "mo@y.test", "password": "mon-pw-77", "mobile_phone": "1"},
      {"name": "Max", "email": "max@y.test", "password": "mon-pw-77"}]})");
  auto e = DecodeEvent(body);
  ASSERT_TRUE(e.ok()) << e.status().ToString();
  ASSERT_TRUE(EventsNofity(*server_, root_.root(), *e).ok()) << notification_test::LogCapture::Get().All();
  // Two users with one mail and two monitor copies each make 2 * (1 + 2) = 6.
  ASSERT_TRUE(stand_in_.WaitFor("mail", 6, std::chrono::seconds(20)));
  std::vector<std::string> to;
  for (const auto& m : stand_in_.Events("mail")) to.push_back(m["rcpt"][0]);
  EXPECT_EQ(
      to, (std::vector<std::string>{"uma@y.test", "mo@y.test", "max@y.test", "vic@y.test", "mo@y.test", "max@y.test"}));
  auto rows = Records();
  ASSERT_EQ(rows.size(), 6u);
  // Records are in sending order, so index 4 is the first copy of the second user, written in
  // Vic's language and not the monitor's.
  EXPECT_EQ(rows[4].title, "Vic 收到一份来自 Sam 的新包裹 T.");
  for (const auto& r : rows) EXPECT_EQ(r.details.find("mon-pw"), std::string::npos);
  EXPECT_EQ(notification_test::LogCapture::Get().All().find("mon-pw-77"), std::string::npos);
  EXPECT_TRUE(notification_test::LogCapture::Get().Has("[N] mo@y.test: 附加邮件通知，已经发送成功!"));

  Event kick = *e;
  kick.ev_type = "account_kickout";
  // Leaves Uma alone, so the kick-out may add just one mail to the six before it.
  kick.users.resize(1);
  ASSERT_TRUE(EventsNofity(*server_, root_.root(), kick).ok());
  ASSERT_TRUE(stand_in_.WaitFor("mail", 7, std::chrono::seconds(20)));
  // Waiting for the seventh mail cannot show that no eighth follows; the pause gives a wrongly
  // sent copy time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stand_in_.Events("mail").size(), 7u);
}

// Catches: one user's failure ending the mails of the others (users A, no
// methods; B, email; C, email and wechat; D, language "EN").
TEST_F(EventDeliveryTest, FailuresDoNotStopTheOthers) {
  Event e = event("new");
  e.email_monitor = {{"Mo", "mo@y.test"}};
  UserInfoPub a = user(), b = user(), c = user(), d = user("EN");
  a.email = "a@y.test";
  a.pub_methods = {};
  b.email = "b@y.test";
  c.email = "c@y.test";
  c.pub_methods = {"email", "wechat"};
  d.email = "d@y.test";
  e.users = {a, b, c, d};
  // Failures are collected in user order and joined with "; ". C appears both among the failures
  // and among the mails: its email goes out, with the monitor's copy, and only the wechat method
  // fails. A and D get no mail, and no copy goes out for them either, which leaves 2 * 2 = 4
  // mails.
  auto st = EventsNofity(*server_, root_.root(), e);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(
      st.message(),
      "a@y.test: 通知方法至少应该有一个!; c@y.test: 系统目前还不支持微信推送!; d@y.test: 不是系统支持的语言类型!");
  ASSERT_TRUE(stand_in_.WaitFor("mail", 4, std::chrono::seconds(20)));
  std::vector<std::string> to;
  for (const auto& m : stand_in_.Events("mail")) to.push_back(m["rcpt"][0]);
  EXPECT_EQ(to, (std::vector<std::string>{"b@y.test", "mo@y.test", "c@y.test", "mo@y.test"}));
}

// Catches: a header of ours beyond the agreed set, or one written
// differently at the server.
TEST_F(EventDeliveryTest, HeadersAtTheServer) {
  Event e = event("new");
  e.users = {user()};
  ASSERT_TRUE(EventsNofity(*server_, root_.root(), e).ok());
  ASSERT_TRUE(stand_in_.WaitFor("mail", 1, std::chrono::seconds(20)));
  const std::string data = stand_in_.Events("mail")[0]["data"];
  // The header ends at the first empty line. The cut drops the line break of the last header,
  // which is why the loop below takes the end of the text as the end of that line.
  const std::string head = data.substr(0, data.find("\r\n\r\n"));
  std::vector<std::string> names;
  for (size_t pos = 0; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    names.push_back(head.substr(pos, head.find(':', pos) - pos));
    pos = end + 2;
  }
  // The whole list is compared, so an added, missing or reordered header fails.
  EXPECT_EQ(names, (std::vector<std::string>{"From", "Date", "To", "Subject", "MIME-Version", "Content-Type",
                                             "Content-Transfer-Encoding"}));
  EXPECT_EQ(testing_util::MailHeader(data, "From"), "\"Zerin Ops\" <sender@x.test>");
  EXPECT_EQ(testing_util::MailHeader(data, "To"), "uma@y.test");
  // The subject is encoded even when it is plain ASCII.
  EXPECT_EQ(testing_util::MailHeader(data, "Subject"),
            "=?UTF-8?B?" + email::Base64Encode("You have a new package T from Sam.") + "?=");
  EXPECT_EQ(testing_util::MailHeader(data, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(testing_util::MailHeader(data, "Content-Transfer-Encoding"), "base64");
}

}  // namespace
}  // namespace notification
