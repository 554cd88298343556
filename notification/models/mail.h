// Building and sending the service's mails: the HTML frame around every
// body, template rendering, the footer lines, and SendMail, which delivers
// with the configured server and records every recipient.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notification/email/message.h"
#include "notification/models/mail_server.h"
#include "platform/base/result.h"

namespace notification {

// A mail ready to send, with the settings it was built from: SendMail
// delivers with these, so one mail never mixes two loads.
struct MailConnect {
  email::Message message;
  std::shared_ptr<const MailSettings> settings;
};

// The frame's fixed head (2,836 bytes) and close (17 bytes).
extern const std::string_view kFrameHead;
extern const std::string_view kFrameClose;
// head + inner + close.
std::string MailFrame(std::string_view inner);

// The footer line of a template mail in "en", "zh-cn" or "zh-tw"; null for
// another language.
const std::string* Footnote(std::string_view language);

// A template's named values.
using TemplateData = std::vector<std::pair<std::string, std::string>>;

// Renders the template file at `path` with `data`: "{{Name}}" inserts the
// value of Name escaped for its place in the HTML (text, attribute, URL;
// a URL that is not http(s) or relative becomes "#"). A missing or
// malformed file is logged at critical level and returned.
[[nodiscard]] platform::Result<std::string> GetHTML(const std::string& path, const TemplateData& data);

// A message from `settings`: From is the contact name with the account,
// content type text/html.
MailConnect NewMail(std::shared_ptr<const MailSettings> settings);

// The authentication of a mail: none without both account and password;
// LOGIN when the host contains "office365"; PLAIN (empty authorisation
// identity) otherwise.
email::Auth ChooseAuth(const LegacyConfig& settings);

// Delivers `mail` unless the server is not capable (then nothing is sent
// or recorded and no error returned), records every envelope recipient
// with the outcome, and returns "发送邮件出错: <error>" on failure. The
// records' own failure is logged, not returned. With the transport's
// max_deliveries all in use the mail waits in the delivery queue and Ok is
// returned at once: it is sent, recorded and (on failure) logged as a
// delivery ends. With max_waiting mails already waiting it fails at once
// (kBusy), unsent and recorded so.
[[nodiscard]] platform::Status SendMail(MailServer& server, const MailConnect& mail);

}  // namespace notification
