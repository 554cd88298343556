// The alert mail.
#include "notification/models/alert.h"

#include "notification/conf/log.h"

namespace notification {

using platform::Code;
using platform::Status;

// Title and body are checked before the mail is made, the recipients last, so a request lacking
// everything reports the title.
platform::Result<MailConnect> InitSelfAlert(MailServer& server, const SelfMessage& req) {
  if (req.title.empty()) return Status(Code::kInvalid, "邮件标题不允许为空!");
  if (req.msg.empty()) return Status(Code::kInvalid, "邮件正文不允许为空!");
  MailConnect mail = NewMail(server.Settings());
  mail.message.subject = req.title;
  mail.message.body = MailFrame(req.msg);
  if (req.email.empty()) return Status(Code::kInvalid, "收件人不允许为空!");
  // Takes over the whole recipient list, where an account mail has a single address.
  mail.message.to = req.email;
  return mail;
}

Status SelfAlert(MailServer& server, const SelfMessage& req) {
  Log(Level::kNotice, "开始发送邮件通知，请稍后。。。");
  auto mail = InitSelfAlert(server, req);
  // SendMail runs only for a mail that passed the checks.
  Status st = mail.ok() ? SendMail(server, *mail) : mail.status();
  if (!st.ok()) {
    // Keeps the code and puts the operation's name in front, without any recipient.
    Status out(st.code(), "SelfAlert: " + st.message());
    Log(Level::kError, out.message());
    return out;
  }
  Log(Level::kNotice, "邮件通知，已经发送成功!");
  return Status::Ok();
}

}  // namespace notification
