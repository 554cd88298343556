// SendMail: the authentication rule, delivery and the records.
#include "notification/conf/log.h"
#include "notification/email/smtp.h"
#include "notification/models/mail.h"
#include "notification/models/records.h"

namespace notification {

MailConnect NewMail(std::shared_ptr<const MailSettings> settings) {
  MailConnect m;
  m.message.from = {settings->legacy.mail_from, settings->legacy.server_username};
  m.message.body_content_type = "text/html";
  m.settings = std::move(settings);
  return m;
}

email::Auth ChooseAuth(const LegacyConfig& c) {
  email::Auth auth;
  if (c.server_username.empty() || c.server_password.empty()) return auth;
  auth.mechanism =
      c.server_addr.find("office365") != std::string::npos ? email::Mechanism::kLogin : email::Mechanism::kPlain;
  auth.username = c.server_username;
  auth.password = c.server_password;
  return auth;
}

platform::Status SendMail(MailServer& server, const MailConnect& mail) {
  server.LoadConfig(false);
  const auto settings = mail.settings ? mail.settings : server.Settings();
  if (!settings->capable()) return platform::Status::Ok();
  const LegacyConfig& c = settings->legacy;

  const email::Auth auth = ChooseAuth(c);
  const std::string addr = c.server_addr + ":" + c.server_port;
  const auto rcpts = mail.message.Tolist();
  platform::Status st;
  if (server.TryStartDelivery()) {
    st = email::Send(settings->config.tls, addr, auth, mail.message, server.transport());
    server.EndDelivery();
  } else {
    st = platform::Status(platform::Code::kBusy, "not sent: " + std::to_string(server.transport().max_deliveries) +
                                                     " deliveries at once under way");
  }
  const std::string& subject = mail.message.subject;
  const std::string& from = mail.message.from.address;
  if (!st.ok()) {
    (void)InsertNotificationRecord(server.db(), subject, from, rcpts, 0, st.message());
    return platform::Status(st.code(), "发送邮件出错: " + st.message());
  }
  (void)InsertNotificationRecord(server.db(), subject, from, rcpts, 1, "");
  return platform::Status::Ok();
}

}  // namespace notification
