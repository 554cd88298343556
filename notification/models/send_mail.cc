// SendMail: the authentication rule, delivery and the records.
#include "notification/conf/log.h"
#include "notification/email/smtp.h"
#include "notification/models/mail.h"
#include "notification/models/records.h"

namespace notification {

// `settings` must not be null. The mail keeps it, so a configuration loaded later does not change
// how this mail is sent.
MailConnect NewMail(std::shared_ptr<const MailSettings> settings) {
  MailConnect m;
  m.message.from = {settings->legacy.mail_from, settings->legacy.server_username};
  m.message.body_content_type = "text/html";
  // Moved last, because the sender lines above still read through the pointer.
  m.settings = std::move(settings);
  return m;
}

// With either the user name or the password empty, the default Auth goes back with no credentials
// set. The mechanism is picked by a case-sensitive substring of the server address:
// "smtp.office365.com" gets LOGIN, other addresses PLAIN.
email::Auth ChooseAuth(const LegacyConfig& c) {
  email::Auth auth;
  if (c.server_username.empty() || c.server_password.empty()) return auth;
  auth.mechanism =
      c.server_addr.find("office365") != std::string::npos ? email::Mechanism::kLogin : email::Mechanism::kPlain;
  auth.username = c.server_username;
  auth.password = c.server_password;
  return auth;
}

namespace {

// Records every envelope recipient with the outcome; "发送邮件出错: <error>"
// on failure.
platform::Status recorded(MailServer& server, const email::Message& message, const platform::Status& st) {
  const auto rcpts = message.Tolist();
  if (!st.ok()) {
    (void)InsertNotificationRecord(server.db(), message.subject, message.from.address, rcpts, 0, st.message());
    // The row holds the bare error; only the returned status carries the prefix, with the code
    // unchanged. A failed insert does not alter the result, as InsertNotificationRecord logs it
    // itself.
    return platform::Status(st.code(), "发送邮件出错: " + st.message());
  }
  (void)InsertNotificationRecord(server.db(), message.subject, message.from.address, rcpts, 1, "");
  return platform::Status::Ok();
}

// Delivers with the settings the mail was built from and records it.
platform::Status deliver(MailServer& server, const MailSettings& settings, const email::Message& message) {
  const LegacyConfig& c = settings.legacy;
  const std::string addr = c.server_addr + ":" + c.server_port;
  return recorded(server, message, email::Send(settings.config.tls, addr, ChooseAuth(c), message, server.transport()));
}

}  // namespace

// Ok does not prove delivery: it also comes back for a mail that was queued, and for settings that
// are not capable, where nothing is sent or recorded.
platform::Status SendMail(MailServer& server, const MailConnect& mail) {
  server.LoadConfig(false);
  // The mail's own settings win over those just loaded; the server's serve only a mail built
  // without any.
  const auto settings = mail.settings ? mail.settings : server.Settings();
  if (!settings->capable()) return platform::Status::Ok();

  DeliveryQueue& queue = server.deliveries();
  // Owns copies of the settings and the message, since it may run after the caller's mail is gone.
  // `server` is held by reference and must outlive the queued work.
  auto later = [&server, settings, message = mail.message] {
    // Nobody waits for this one: its failure is logged here.
    if (auto st = deliver(server, *settings, message); !st.ok()) {
      Log(Level::kError, "\"" + message.subject + "\": " + st.message());
    }
  };
  switch (queue.Submit(std::move(later))) {
    case DeliveryQueue::Admit::kRunHere: {
      // Uses `mail.message` because `later` has been handed over. Done follows the delivery,
      // telling the queue that this caller's turn has ended.
      platform::Status st = deliver(server, *settings, mail.message);
      queue.Done();
      return st;
    }
    case DeliveryQueue::Admit::kQueued: return platform::Status::Ok();
    case DeliveryQueue::Admit::kFull: break;
  }
  // A refused mail is still recorded as failed for each recipient. With 4 running and no waiting
  // room the text is "not sent: 4 deliveries at once under way".
  std::string why = "not sent: " + std::to_string(queue.max_running()) + " deliveries at once under way";
  if (queue.max_waiting() > 0) why += " and " + std::to_string(queue.max_waiting()) + " mails waiting for one";
  return recorded(server, mail.message, platform::Status(platform::Code::kBusy, why));
}

}  // namespace notification
