// The alert mail: a caller's title and HTML text to a list of addresses.
#pragma once

#include "notification/models/mail.h"
#include "notification/models/requests.h"

namespace notification {

// One mail to every address of the list, the text unchanged in the frame.
// Errors, checked in this order: "邮件标题不允许为空!" (no title), "邮件正文不允许为空!"
// (no text), "收件人不允许为空!" (no address).
[[nodiscard]] platform::Result<MailConnect> InitSelfAlert(MailServer& server, const SelfMessage& req);

// Builds, sends and records the alert; notices before and after, errors
// logged and returned as "SelfAlert: <error>".
[[nodiscard]] platform::Status SelfAlert(MailServer& server, const SelfMessage& req);

}  // namespace notification
