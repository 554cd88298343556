// The account and workspace mails: texts, checks and their order, escaping
// in the shipped templates, and delivery.
#include "notification/models/account_mails.h"

#include <gtest/gtest.h>

#include <map>

#include "notification/tests/log_capture.h"
#include "notification/tests/mail_fixture.h"
#include "testing/temp_dir.h"

#ifndef NOTIFICATION_SOURCE_DIR
#error "NOTIFICATION_SOURCE_DIR must name the module's source directory"
#endif

namespace notification {
namespace {

using testing_util::TempDir;

const char* const kFields[] = {"UiHello",       "UiContent", "UiContent1", "UiWarning",
                               "UiDescription", "URL",       "ButtonName", "UiTovan"};

// A root whose templates print every member as "Name=[value]" lines, so
// the fields can be compared exactly (attribute escaping aside, none of
// the texts below holds markup).
class FieldRoot {
 public:
  // Each name becomes one line, such as "UiHello=[{{UiHello}}]", and the same text is written to
  // all four template paths. Whichever template a mail picks, its body can be read back in the
  // same way.
  FieldRoot() {
    std::string t;
    for (const char* f : kFields) t += std::string(f) + "=[{{" + f + "}}]\n";
    for (const char* p : {kTemplateUrl, kTemplateInviteSend, kTemplateRemoved, kTemplateAdded}) dir_.Write(p, t);
  }
  // The trailing slash is needed because a template path is appended to the root as it stands.
  std::string root() const { return dir_.path() + "/"; }

 private:
  // A member, so that the directory lasts as long as the fixture that renders from it.
  TempDir dir_;
};

// The fields a rendered body shows.
std::map<std::string, std::string> fields(const MailConnect& m) {
  // Cuts off the frame around the rendered template. The body must hold at least the head and the
  // closing part, or the arithmetic here goes wrong.
  std::string body = m.message.body.substr(kFrameHead.size());
  body.resize(body.size() - kFrameClose.size());
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    // For "URL=[x]\n" `eq` is 3 and `end` is 6, so the value is the one character at 5 and the
    // next name starts at 8. A value holding "]" before a line break would be cut short.
    size_t eq = body.find("=[", pos), end = body.find("]\n", pos);
    if (eq == std::string::npos || end == std::string::npos) break;
    std::string v = body.substr(eq + 2, end - eq - 2);
    // Empty values are left out, which lets a caller use `count` to tell a field that was filled
    // from one that was not.
    if (!v.empty()) out[body.substr(pos, eq - pos)] = v;
    pos = end + 2;
  }
  return out;
}

// A request with each member filled, so a test can spoil one of them and know what caused the
// refusal. `type` and `lang` go in unchecked, which lets refusal cases start from here too.
MailActivate activate(int type, const std::string& lang) {
  MailActivate r;
  r.type = type;
  r.language = lang;
  r.email = "to@y.test";
  r.url = "https://x.test/a?k=1";
  r.user_name = "Bob";
  r.user_email = "bob@x.test";
  r.project_name = "Sales";
  r.description = "Please send the files";
  r.receive_name = "Ann";
  return r;
}

class AccountMailsTest : public ::testing::Test {
 protected:
  // The tests on this fixture build mails and never send them, so the server gets a null database
  // and default options.
  MailServer server_{nullptr, {}};
  FieldRoot root_;
};

// Catches: a subject or field text that differs from the mail's wording
// in any kind or language.
TEST_F(AccountMailsTest, ActivationTexts) {
  const std::string en = "This message was sent by Tovan Zerin Enterprise(V3)";
  struct Case {
    int type;
    const char* lang;
    std::string subject;
    std::map<std::string, std::string> fields;  // the fields checked, exactly
  };
  // Subjects are expected as plain text and fields as escaped HTML: the workspace is <Sales> in
  // the English kind 2 subject but &lt;Sales&gt; in its greeting. A case lists only the fields it
  // checks, so a wrong text in an unlisted one goes unnoticed.
  const Case cases[] = {
      {1,
       "en",
       "Please activate your account to complete the registration!",
       {{"UiHello", "Please activate your account to complete the registration!"},
        {"UiContent",
         "Thank you for choosing Zerin Enterprise, we will provide fast, safe, and unlimited file "
         "transfer service!"},
        {"UiWarning",
         "(This link is valid for 7 days, please click on the link within 7 days to complete the "
         "registration; this message is automatically issued by the system, do not reply)"},
        {"ButtonName", "Immediate activation"},
        {"UiTovan", "Zerin Team"}}},
      {1, "zh-cn", "请激活您的账号，完成注册!", {{"ButtonName", "立即激活"}, {"UiTovan", "Zerin 团队"}}},
      {1, "zh-tw", "請激活您的賬號，完成註冊!", {{"UiTovan", "Zerin 團隊"}}},
      {2,
       "en",
       "You have been given access to the workspace  <Sales>",
       {{"UiHello", "Bob(bob@x.test) has invited you to join the workspace &lt;Sales&gt;."},
        {"UiContent", "Files can now be transferred in this workspace!"},
        {"ButtonName", "Login Now"},
        {"UiTovan", en}}},
      {2,
       "zh-cn",
       "现在你们之间可以传文件啦！",
       {{"UiHello", "Bob(bob@x.test)邀请您加入&quot;Sales&quot;工作区。"}, {"ButtonName", "立即登录"}}},
      {2,
       "zh-tw",
       "現在你們之間可以傳文件啦！",
       {{"UiHello", "Bob(bob@x.test)邀請您加入&quot;Sales&quot;工作區。"}, {"ButtonName", "立即登錄"}}},
      {3,
       "en",
       "Hello, Bob invites you to use Zerin Enterprise(V3).",
       {{"UiContent",
         "Click the button below to sign up for Zerin and join &quot;Sales&quot;, We will provide fast, "
         "safe, and unlimited file transfer service!"},
        {"ButtonName", "Join Now"}}},
      {3, "zh-cn", "您好，Bob邀请您使用Zerin.", {{"ButtonName", "立即加入"}}},
      {3, "zh-tw", "您好，Bob邀請您使用Zerin.", {{"UiTovan", "這條信息由Tovan\u00a0Zerin\u00a0Enterprise(V3) 發送"}}},
      {4,
       "en",
       "Zerin reset password request!",
       {{"UiHello", "We have received a request to reset your Zerin password."}, {"ButtonName", "Reset Password"}}},
      {4, "zh-cn", "找回您的密码，只差一步!", {{"UiHello", "找回您的密码，只差一步!"}, {"ButtonName", "立即找回"}}},
      {4, "zh-tw", "找回您的密碼，只差一步!", {{"ButtonName", "立即找回"}}},
      {5,
       "en",
       "You have received an invitation to send files from Bob!",
       {{"UiContent", "Dear, Ann: You have received an invitation to send files from Bob!"},
        {"UiDescription", "Please send the files"},
        {"ButtonName", "Send"},
        {"UiTovan", en}}},
      {5,
       "zh-cn",
       "您收到一份来自 Bob 的文件发送邀请！",
       {{"UiContent", "您好，Ann: 您收到来自 Bob 的文件发送邀请!"}, {"ButtonName", "立刻发送"}}},
      {5, "zh-tw", "您收到一份來自 Bob 的文件發送邀請！", {{"ButtonName", "立刻發送"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.lang);
    auto m = InitMailActivate(server_, root_.root(), activate(c.type, c.lang));
    // Ends the whole test, not just this case, because `m` is dereferenced below. The trace above
    // tells which kind and language failed.
    ASSERT_TRUE(m.ok()) << m.status().ToString();
    EXPECT_EQ(m->message.subject, c.subject);
    EXPECT_EQ(m->message.to, std::vector<std::string>{"to@y.test"});
    auto f = fields(*m);
    EXPECT_EQ(f["URL"], "https://x.test/a?k=1");
    // A field missing from the body compares as "" and fails under its name. The lookup also
    // inserts the key, so a case that listed UiWarning or UiDescription for a kind without it
    // would upset the counts below.
    for (const auto& [name, value] : c.fields) EXPECT_EQ(f[name], value) << name;
    // Kinds 2 and 4 have no warning; kind 5 has a description instead.
    EXPECT_EQ(f.count("UiWarning"), c.type == 1 || c.type == 3 ? 1u : 0u);
    EXPECT_EQ(f.count("UiDescription"), c.type == 5 ? 1u : 0u);
  }
}

// Catches: checks run out of order, a url with "http" later in it passed,
// and the kind-5 language message without its blank.
TEST_F(AccountMailsTest, ActivationRefusals) {
  struct Case {
    // Applied to a valid English request of kind 1, so a case states only what it spoils.
    std::function<void(MailActivate&)> change;
    std::string error;
  };
  // The first url contains "http" but does not start with it. The second case spoils both url and
  // type and expects the url's error, which fixes the order of those two checks. "EN" is refused
  // because language codes are matched by case.
  const Case cases[] = {
      {[](MailActivate& r) { r.url = "ftp://x.test/?next=http://y"; }, "链接网址的前面，必须添加http或者https协议!"},
      {[](MailActivate& r) {
         // Either fault alone would be refused; together they show which is reported.
         r.url = "x";
         r.type = 9;
       },
       "链接网址的前面，必须添加http或者https协议!"},
      {[](MailActivate& r) { r.type = 9; }, "发送类型: 9, 是没有定义的类型!"},
      {[](MailActivate& r) { r.type = 0; }, "发送类型: 0, 是没有定义的类型!"},
      {[](MailActivate& r) { r.language = ""; }, "不是系统支持的语言类型!"},
      {[](MailActivate& r) { r.language = "EN"; }, "不是系统支持的语言类型!"},
      {[](MailActivate& r) {
         // Kind 5 has its own language message, which ends in a blank; the other kinds' message,
         // expected above, has none.
         r.type = 5;
         r.language = "fr";
       },
       "不是系统支持的语言类型! "},
      {[](MailActivate& r) { r.email = ""; }, "收件人不允许为空!"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one case's change cannot leak into the next.
    MailActivate r = activate(1, "en");
    c.change(r);
    EXPECT_EQ(InitMailActivate(server_, root_.root(), r).status().message(), c.error);
  }
  // The accepted counterpart of the refused urls: plain http passes as well. The https form is
  // covered by the default request.
  MailActivate http = activate(1, "en");
  http.url = "http://x.test/";
  EXPECT_TRUE(InitMailActivate(server_, root_.root(), http).ok());
  // A missing template is reported before a missing recipient.
  TempDir empty;
  MailActivate r = activate(1, "en");
  r.email = "";
  auto st = InitMailActivate(server_, empty.path() + "/", r).status();
  EXPECT_EQ(st.code(), platform::Code::kNotFound) << st.ToString();
}

// Catches a notice whose wording differs in either kind or any of the three languages, and entries
// of `para` put in the wrong place.
TEST_F(AccountMailsTest, NoticeTexts) {
  struct Case {
    int type;
    const char* lang;
    // The order carries the meaning: user name and workspace for type 1; user name, user address
    // and workspace for type 2.
    std::vector<std::string> para;
    std::string subject;
    std::map<std::string, std::string> fields;
  };
  // The first case leaves the language empty and expects English, unlike the activation mails,
  // where an empty language is refused.
  const Case cases[] = {
      {1,
       "",
       {"Ann", "Sales"},
       "Dear Ann, you are removed from the workspace by \"Sales\" admin.",
       {{"UiHello", "You are removed from Sales"},
        {"UiContent", "Dear Ann, you are removed from the workspace by &quot;Sales&quot; admin."},
        {"UiContent1", "If you have any questions, please contact the workspace administrator."},
        {"UiTovan", "This message was sent by Tovan Zerin Enterprise(V3)"}}},
      {1,
       "zh-cn",
       {"Ann", "Sales"},
       "尊敬的 Ann, 您被\"Sales\"的管理员移出此工作区。",
       {{"UiHello", "您被移出Sales"}, {"UiContent1", "如有疑问，请联系该工作区的管理员。"}}},
      {1,
       "zh-tw",
       {"Ann", "Sales"},
       "尊敬的 Ann, 您被\"Sales\"的管理員移出此工作區。",
       {{"UiContent1", "如有疑問，請聯繫該工作區的管理員。"}}},
      {2,
       "en",
       {"Ann", "ann@y.test", "Sales"},
       "User <Ann> has been added to the workspace  <Sales>",
       {{"UiHello", "Ann(ann@y.test) now has access your workspace &lt;Sales&gt;."},
        {"UiContent", "Files can now be transferred in this workspace."}}},
      {2,
       "zh-cn",
       {"Ann", "ann@y.test", "Sales"},
       "现在你们之间可以传文件啦！",
       {{"UiHello", "Ann(ann@y.test) 已经加入您的 Sales 工作区。"}}},
      {2,
       "zh-tw",
       {"Ann", "ann@y.test", "Sales"},
       "現在你們之間可以傳文件啦！",
       {{"UiHello", "Ann(ann@y.test) 已經加入您的 Sales 工作區。"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.lang);
    // Filled by position, so the order here must follow the members of MailNotify: type, email,
    // para, language.
    MailNotify r{c.type, "ann@y.test", c.para, c.lang};
    auto m = InitSendMailNotify(server_, root_.root(), r);
    ASSERT_TRUE(m.ok()) << m.status().ToString();
    EXPECT_EQ(m->message.subject, c.subject);
    auto f = fields(*m);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(f[name], value) << name;
  }
}

// Catches: a short "para" read past its end (under the address checker),
// and an undefined type or language sent.
TEST_F(AccountMailsTest, NoticeRefusals) {
  struct Case {
    MailNotify req;
    std::string error;
  };
  // The type 3 case has three entries, so its length cannot be what is refused. The short lists
  // stop one entry below the need, and at none at all. The last case has a valid list and only
  // lacks the address.
  const Case cases[] = {
      {{3, "a@y.test", {"Ann", "x", "Sales"}, "en"}, "事件类型: 3, 是没有定义的事件类型!"},
      {{1, "a@y.test", {"Ann", "Sales"}, "de"}, "不是系统支持的语言类型!"},
      {{1, "a@y.test", {"Ann"}, "en"}, "para: event type 1 needs 2 entries, got 1"},
      {{2, "a@y.test", {"Ann", "x"}, "zh-cn"}, "para: event type 2 needs 3 entries, got 2"},
      {{2, "a@y.test", {}, ""}, "para: event type 2 needs 3 entries, got 0"},
      {{1, "", {"Ann", "Sales"}, ""}, "收件人不允许为空!"},
  };
  for (const auto& c : cases) EXPECT_EQ(InitSendMailNotify(server_, root_.root(), c.req).status().message(), c.error);
}

// Catches: request values reaching the shipped templates unescaped, or a
// link of another scheme reaching an href.
TEST_F(AccountMailsTest, ShippedTemplatesEscape) {
  const std::string root = std::string(NOTIFICATION_SOURCE_DIR) + "/";
  MailActivate r = activate(5, "en");
  r.user_name = "<b>Bob</b> & \"x\"";
  r.description = "<script>alert(1)</script>";
  // Begins with https and so passes the scheme check; only escaping keeps the quote and bracket
  // from ending the href and opening a tag.
  r.url = "https://x.test/a?b=\"><script>";
  auto m = InitMailActivate(server_, root, r);
  ASSERT_TRUE(m.ok()) << m.status().ToString();
  const std::string& body = m->message.body;
  // Covers the description and the url together, since both carry this tag.
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>Bob"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;Bob&lt;/b&gt; &amp; &quot;x&quot;"), std::string::npos) << body;
  // The subject is not HTML, so the name must stay there exactly as typed; escaping it would show
  // "&lt;b&gt;" to the reader.
  EXPECT_EQ(m->message.subject, "You have received an invitation to send files from <b>Bob</b> & \"x\"!");
  // No fields are passed: this only shows that each of these templates is found under the root and
  // renders.
  for (const char* p : {kTemplateUrl, kTemplateRemoved, kTemplateAdded}) {
    EXPECT_TRUE(GetHTML(root + p, {}).ok()) << p;
  }
}

// Kept apart from AccountMailsTest because these tests need a database for the configuration row
// and the records.
class AccountDeliveryTest : public notification_test::MailDbTest {};

// Catches: the operations' notices or error prefixes, and records of a
// mail refused before sending.
TEST_F(AccountDeliveryTest, SendsRecordsAndPrefixesErrors) {
  testing_util::SmtpStandIn s({});
  ASSERT_TRUE(s.ok()) << s.Output();
  notification_test::Row row;
  row.port = s.port();
  InsertRow(row);
  MailServer server(&shared(), {});
  server.LoadConfig(false);
  const std::string root = std::string(NOTIFICATION_SOURCE_DIR) + "/";
  auto& log = notification_test::LogCapture::Get();
  // Drops what the set-up logged, so the notices found below come from the two sends.
  log.Clear();
  ASSERT_TRUE(ExecMailActivate(server, root, activate(4, "en")).ok()) << log.All();
  // An empty language again; the English title expected in the second record shows the default
  // reaching a mail that is really sent.
  MailNotify notice{2, "ann@y.test", {"Ann", "ann@y.test", "Sales"}, ""};
  ASSERT_TRUE(SendMailNotify(server, root, notice).ok()) << log.All();
  ASSERT_TRUE(s.WaitFor("mail", 2, std::chrono::seconds(10)));
  EXPECT_TRUE(log.Has("[N] to@y.test: 开始发送邮件通知，请稍后。。。"));
  EXPECT_TRUE(log.Has("[N] ann@y.test: 邮件通知，已经发送成功!"));
  auto bad = activate(4, "en");
  bad.url = "mailto:x";
  // The error is led by the recipient's address and the operation's name, followed by the
  // unchanged text of the check that failed.
  EXPECT_EQ(ExecMailActivate(server, root, bad).message(),
            "to@y.test: ExecMailActivate, 链接网址的前面，必须添加http或者https协议!");
  notice.type = 3;
  EXPECT_EQ(SendMailNotify(server, root, notice).message(),
            "ann@y.test: SendMailNotify, 事件类型: 3, 是没有定义的事件类型!");
  // Read after both refusals on purpose: exactly two rows shows that a mail refused while being
  // built leaves no record.
  auto rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Zerin reset password request!");
  EXPECT_EQ(rows[1].title, "User <Ann> has been added to the workspace  <Sales>");
  EXPECT_EQ(rows[1].receiver, "ann@y.test");
}

}  // namespace
}  // namespace notification
