// The account and workspace mails and their texts in the three languages.
#include "notification/models/account_mails.h"

#include <array>
#include <functional>

#include "notification/conf/log.h"

namespace notification {

using platform::Code;
using platform::Result;
using platform::Status;

namespace {

using Texts = std::array<const char*, 3>;  // "en", "zh-cn", "zh-tw"

// 0, 1, 2 for the three languages; -1 for any other.
int mailLanguageIndex(const std::string& language) {
  // Only these exact spellings match: "zh-cn" gives 1, the second entry of a Texts, while "zh-CN"
  // or an empty string gives -1. The numbers are the positions in every Texts and in the local
  // three-string arrays, so a new language needs its text at the same place in each of them.
  if (language == "en") return 0;
  if (language == "zh-cn") return 1;
  if (language == "zh-tw") return 2;
  return -1;
}

const char* const kNoLanguage = "不是系统支持的语言类型!";
const char* const kNoRecipient = "收件人不允许为空!";
// A std::string and not a char pointer, because some texts below join a literal directly to it,
// and two char pointers cannot be added.
const std::string kQuote = "\"";

// The record of one activation kind, and the mail's subject.
struct Filled {
  // Values keyed by names such as "UiHello"; build passes them to GetHTML together with the
  // template.
  TemplateData data;
  std::string subject;
  // Path relative to the program's root, one of the header's constants; build puts the root in
  // front.
  const char* tmpl;
};

// `l` must be 0 to 2 and the language a supported one: the arrays are indexed and Footnote's
// result dereferenced without a check. InitMailActivate makes sure of both before it calls this.
Filled fillActivate(const MailActivate& r, int l) {
  const std::string& footer = *Footnote(r.language);
  Filled f;
  // Types 1 to 4 share this template and differ only in their values; type 5 replaces it below.
  f.tmpl = kTemplateUrl;
  switch (r.type) {
    case 1: {
      static const Texts hello = {"Please activate your account to complete the registration!",
                                  "请激活您的账号，完成注册!", "請激活您的賬號，完成註冊!"};
      static const Texts content = {
          "Thank you for choosing Zerin Enterprise, we will provide fast, safe, and unlimited file transfer service!",
          "感谢您选择Zerin, 我们将为您提供快速、安全、简洁的文件传输服务!",
          "感謝您選擇Zerin, 我們將為您提供快速、安全、簡潔的文件傳輸服務!"};
      // The 7 days are only wording here, as are the times in the texts of types 3 and 4. If the
      // life of a link changes, all three languages must change with it.
      static const Texts warning = {
          "(This link is valid for 7 days, please click on the link within 7 days to complete the registration; this "
          "message is automatically issued by the system, do not reply)",
          "(此链接有效期为7天，请在7天内点击链接进行注册;"
          "如果您从未注册过本站会员，请忽略本邮件；此邮件为系统自动发出，请勿回复)",
          "(此鏈接有效期為7天，請在7天內點擊鏈接進行註冊;"
          "如果您從未註冊過本站會員，請忽略本郵件；此郵件為系統自動發出，請勿回复)"};
      static const Texts button = {"Immediate activation", "立即激活", "立即激活"};
      static const Texts team = {"Zerin Team", "Zerin 团队", "Zerin 團隊"};
      // The one type that closes with its own team line instead of the shared footer.
      f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiWarning", warning[l]},
                {"URL", r.url},        {"ButtonName", button[l]}, {"UiTovan", team[l]}};
      f.subject = hello[l];
      break;
    }
    case 2: {
      static const Texts content = {"Files can now be transferred in this workspace!",
                                    "现在你可以在这个工作区上传或下载大文件!",
                                    "現在你可以上傳或下載大文件在這個工作區!"};
      static const Texts button = {"Login Now", "立即登录", "立即登錄"};
      // Texts that hold request values are built anew on each call. Were they static like the
      // fixed ones, the first request's names would appear in every later mail.
      const std::string hello[3] = {
          r.user_name + "(" + r.user_email + ") has invited you to join the workspace <" + r.project_name + ">.",
          r.user_name + "(" + r.user_email + ")邀请您加入" + kQuote + r.project_name + kQuote + "工作区。",
          r.user_name + "(" + r.user_email + ")邀請您加入" + kQuote + r.project_name + kQuote + "工作區。"};
      const std::string subject[3] = {"You have been given access to the workspace  <" + r.project_name + ">",
                                      "现在你们之间可以传文件啦！", "現在你們之間可以傳文件啦！"};
      // The type has no warning, but the key stays in the record with an empty text, since the
      // template is shared with types that fill it.
      f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiWarning", ""},
                {"URL", r.url},        {"ButtonName", button[l]}, {"UiTovan", footer}};
      f.subject = subject[l];
      break;
    }
    case 3: {
      static const Texts warning = {
          "(This link is valid for 1 day, please click on the link within 1 day to register; this message is "
          "automatically issued by the system, do not reply)",
          "(此链接有效期为1天，请在1天内点击链接进行注册; 此邮件为系统自动发出，请勿回复)",
          "(此鏈接有效期為1天，請在1天內點擊鏈接進行註冊; 此郵件為系統自動發出，請勿回复)"};
      static const Texts button = {"Join Now", "立即加入", "立即加入"};
      const std::string hello[3] = {"Hello, " + r.user_name + " invites you to use Zerin Enterprise(V3).",
                                    "您好，" + r.user_name + "邀请您使用Zerin.",
                                    "您好，" + r.user_name + "邀請您使用Zerin."};
      // All three languages are built and then one is picked by `l`, so the request's fields are
      // read whatever the language.
      const std::string content[3] = {"Click the button below to sign up for Zerin and join " + kQuote +
                                          r.project_name + kQuote +
                                          ", We will provide fast, safe, and unlimited file transfer service!",
                                      "点击下面的按钮，立即注册Zerin, 并加入" + kQuote + r.project_name + kQuote +
                                          ", 我们将为您提供快速、安全、简洁的文件传输服务!",
                                      "點擊下面的按鈕，立即註冊Zerin, 并加入" + kQuote + r.project_name + kQuote +
                                          ", 我們將為您提供快速、安全、簡潔的文件傳輸服務!"};
      f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiWarning", warning[l]},
                {"URL", r.url},        {"ButtonName", button[l]}, {"UiTovan", footer}};
      f.subject = hello[l];
      break;
    }
    case 4: {
      static const Texts hello = {"We have received a request to reset your Zerin password.", "找回您的密码，只差一步!",
                                  "找回您的密碼，只差一步!"};
      static const Texts content = {
          "Dear user, for your security of your account, this reset link is valid for 24 hours and will be invalid "
          "after being clicked. Click the button below to reset your password.",
          "尊敬的用户，为了保证您的账号安全，该链接有效期为24小时，并且点击一次后将失效! "
          "点击下面的按钮，重新设置您的密码。",
          "尊敬的用戶，為了保證您的賬號安全，該鏈接有效期為24小時，並且點擊一次後將失效! "
          "點擊下面的按鈕，重新設置您的密碼。"};
      static const Texts button = {"Reset Password", "立即找回", "立即找回"};
      f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiWarning", ""},
                {"URL", r.url},        {"ButtonName", button[l]}, {"UiTovan", footer}};
      // English has a subject of its own; both Chinese versions reuse the heading.
      f.subject = l == 0 ? "Zerin reset password request!" : hello[l];
      break;
    }
    // InitMailActivate lets only 1 to 5 through, so nothing but 5 arrives here. A new type needs
    // its own case as well as a wider check there, or it would go out as this invitation.
    default: {  // 5
      static const Texts button = {"Send", "立刻发送", "立刻發送"};
      const std::string hello[3] = {"You have received an invitation to send files from " + r.user_name + "!",
                                    "您收到一份来自 " + r.user_name + " 的文件发送邀请！",
                                    "您收到一份來自 " + r.user_name + " 的文件發送邀請！"};
      const std::string content[3] = {
          "Dear, " + r.receive_name + ": You have received an invitation to send files from " + r.user_name + "!",
          "您好，" + r.receive_name + ": 您收到来自 " + r.user_name + " 的文件发送邀请!",
          "您好，" + r.receive_name + ": 您收到來自 " + r.user_name + " 的文件發送邀請!"};
      f.tmpl = kTemplateInviteSend;
      // This record carries "UiDescription", the sender's own text, where the other types carry
      // "UiWarning".
      f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiDescription", r.description},
                {"URL", r.url},        {"ButtonName", button[l]}, {"UiTovan", footer}};
      f.subject = hello[l];
      break;
    }
  }
  return f;
}

// Reads p[0] and p[1] for type 1, and p[2] too for type 2, without looking at the size;
// InitSendMailNotify has checked the count, the type and the language by then.
Filled fillNotify(const MailNotify& r, int l) {
  const std::string& footer = *Footnote(r.language);
  const auto& p = r.para;
  Filled f;
  // For a removal p[0] is the member addressed and p[1] the workspace. In the other branch p[0]
  // and p[1] describe the member who joined, and the workspace moves to p[2].
  if (r.type == 1) {
    static const Texts content1 = {"If you have any questions, please contact the workspace administrator.",
                                   "如有疑问，请联系该工作区的管理员。", "如有疑問，請聯繫該工作區的管理員。"};
    const std::string hello[3] = {"You are removed from " + p[1], "您被移出" + p[1], "您被移出" + p[1]};
    const std::string content[3] = {
        "Dear " + p[0] + ", you are removed from the workspace by " + kQuote + p[1] + kQuote + " admin.",
        "尊敬的 " + p[0] + ", 您被" + kQuote + p[1] + kQuote + "的管理员移出此工作区。",
        "尊敬的 " + p[0] + ", 您被" + kQuote + p[1] + kQuote + "的管理員移出此工作區。"};
    f.tmpl = kTemplateRemoved;
    f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiContent1", content1[l]}, {"UiTovan", footer}};
    // The subject is the full sentence from the body, not the shorter heading.
    f.subject = content[l];
  } else {
    static const Texts content = {"Files can now be transferred in this workspace.", "现在你们之间可以传文件啦！",
                                  "現在你們之間可以傳文件啦！"};
    const std::string hello[3] = {p[0] + "(" + p[1] + ") now has access your workspace <" + p[2] + ">.",
                                  p[0] + "(" + p[1] + ") 已经加入您的 " + p[2] + " 工作区。",
                                  p[0] + "(" + p[1] + ") 已經加入您的 " + p[2] + " 工作區。"};
    f.tmpl = kTemplateAdded;
    f.data = {{"UiHello", hello[l]}, {"UiContent", content[l]}, {"UiTovan", footer}};
    // The English subject names the member and the workspace; the Chinese ones repeat the body's
    // fixed sentence.
    f.subject = l == 0 ? "User <" + p[0] + "> has been added to the workspace  <" + p[2] + ">" : content[l];
  }
  return f;
}

// Renders the record, frames it and addresses the mail to `email`.
Result<MailConnect> build(MailServer& server, const std::string& root, const Filled& f, const std::string& email) {
  // Plain concatenation with no separator added, which is why the root has to end with "/".
  auto html = GetHTML(root + f.tmpl, f.data);
  if (!html.ok()) {
    Log(Level::kCritical, "渲染邮件正文出错:" + html.status().message());
    return html.status();
  }
  MailConnect mail = NewMail(server.Settings());
  mail.message.subject = f.subject;
  mail.message.body = MailFrame(*html);
  // Tested only after rendering, so a request with both a broken template and no address reports
  // the template.
  if (email.empty()) return Status(Code::kInvalid, kNoRecipient);
  mail.message.to = {email};
  return mail;
}

// The shape of the operations: notice, build, send, notice; errors logged
// and returned with the operation's prefix.
Status run(const std::string& email, const char* op, const std::function<Result<MailConnect>()>& init,
           MailServer& server) {
  Log(Level::kNotice, email + ": 开始发送邮件通知，请稍后。。。");
  // The mail is built after the opening notice, so a request refused by its checks still leaves
  // both that notice and an error in the log.
  auto mail = init();
  // A mail that could not be built never reaches SendMail; its status takes the same path as a
  // failed delivery.
  Status st = mail.ok() ? SendMail(server, *mail) : mail.status();
  if (!st.ok()) {
    // The code is kept and only the message grows. A missing address in an activation gives ":
    // ExecMailActivate, 收件人不允许为空!", with nothing before the colon because the address is empty.
    Status out(st.code(), email + ": " + op + ", " + st.message());
    Log(Level::kError, out.message());
    return out;
  }
  Log(Level::kNotice, email + ": 邮件通知，已经发送成功!");
  return Status::Ok();
}

}  // namespace

Result<MailConnect> InitMailActivate(MailServer& server, const std::string& root, const MailActivate& req) {
  // The comparison is case-sensitive and copes with short input: an empty url or "htt" simply
  // differs from "http" and is refused.
  if (req.url.compare(0, 4, "http") != 0) return Status(Code::kInvalid, "链接网址的前面，必须添加http或者https协议!");
  if (req.type < 1 || req.type > 5) {
    return Status(Code::kInvalid, "发送类型: " + std::to_string(req.type) + ", 是没有定义的类型!");
  }
  const int l = mailLanguageIndex(req.language);
  // Must come before fillActivate, which would index its arrays with -1. The message for type 5
  // ends with an extra space, the others' does not.
  if (l < 0) return Status(Code::kInvalid, std::string(kNoLanguage) + (req.type == 5 ? " " : ""));
  return build(server, root, fillActivate(req, l), req.email);
}

// Taken by value so that the default language can be written into the copy. The index and the
// footer then both see "en", and the caller's request stays as it was.
Result<MailConnect> InitSendMailNotify(MailServer& server, const std::string& root, MailNotify req) {
  if (req.language.empty()) req.language = "en";
  if (req.type != 1 && req.type != 2) {
    return Status(Code::kInvalid, "事件类型: " + std::to_string(req.type) + ", 是没有定义的事件类型!");
  }
  const int l = mailLanguageIndex(req.language);
  if (l < 0) return Status(Code::kInvalid, kNoLanguage);
  // The highest index fillNotify reads, plus one: p[1] for type 1, p[2] for type 2. Further
  // entries are accepted and ignored.
  const size_t need = req.type == 1 ? 2 : 3;
  if (req.para.size() < need) {
    return Status(Code::kInvalid, "para: event type " + std::to_string(req.type) + " needs " + std::to_string(need) +
                                      " entries, got " + std::to_string(req.para.size()));
  }
  return build(server, root, fillNotify(req, l), req.email);
}

Status ExecMailActivate(MailServer& server, const std::string& root, const MailActivate& req) {
  // The lambda may capture by reference because run calls it before returning.
  return run(
      req.email, "ExecMailActivate", [&] { return InitMailActivate(server, root, req); }, server);
}

Status SendMailNotify(MailServer& server, const std::string& root, const MailNotify& req) {
  return run(
      req.email, "SendMailNotify", [&] { return InitSendMailNotify(server, root, req); }, server);
}

}  // namespace notification
