// The account and workspace mails: activation, workspace access,
// invitation, password reset and invitation to send (one link button
// each), and the notices of a member removed from or added to a
// workspace. Templates are read below the program's root directory.
#pragma once

#include <string>

#include "notification/models/mail.h"
#include "notification/models/requests.h"

namespace notification {

inline constexpr const char* kTemplateUrl = "static/templates/mail_activate/template_url.html";
inline constexpr const char* kTemplateInviteSend = "static/templates/mail_notify/template3.html";
inline constexpr const char* kTemplateRemoved = "static/templates/mail_notify/template.html";
inline constexpr const char* kTemplateAdded = "static/templates/mail_notify/template2.html";

// Checks, in this order: the url begins with "http"; the kind is 1-5; the
// language is "en", "zh-cn" or "zh-tw"; the template renders; the address
// is set. `root` ends with "/".
[[nodiscard]] platform::Result<MailConnect> InitMailActivate(MailServer& server, const std::string& root,
                                                             const MailActivate& req);
// An empty language is English. Checks, in this order: the type is 1 or
// 2; the language; "para" holds the entries its type needs (2 or 3); the
// template renders; the address is set.
[[nodiscard]] platform::Result<MailConnect> InitSendMailNotify(MailServer& server, const std::string& root,
                                                               MailNotify req);

// Build, send and record, with the notices and error prefixes of each
// operation; errors are logged and returned.
[[nodiscard]] platform::Status ExecMailActivate(MailServer& server, const std::string& root, const MailActivate& req);
[[nodiscard]] platform::Status SendMailNotify(MailServer& server, const std::string& root, const MailNotify& req);

}  // namespace notification
