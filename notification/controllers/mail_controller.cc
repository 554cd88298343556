// The handlers: capability test, the body's debug line, decoding, the mail
// operation; the answer stays 200 with an empty body.
#include "notification/controllers/mail_controller.h"

#include <nlohmann/json.hpp>

#include "notification/conf/log.h"
#include "notification/models/account_mails.h"
#include "notification/models/alert.h"
#include "notification/models/package_events.h"

namespace notification {

// Turns each mail request into one operation on the shared MailServer. A route method gives handle
// its decoder and a lambda; handle checks the configuration, logs the redacted body, parses,
// decodes and runs the operation, stopping at the first step that fails. Errors from parsing
// onwards are logged, and the response is not touched.
bool MailController::checkMailConfig() {
  server_->LoadConfig(false);
  return server_->IsCapable();
}

void MailController::logBody(const std::string& body) { Log(Level::kDebug, "收到的JSON数据: " + RedactedBody(body)); }

template <class Decode, class Op>
void MailController::handle(const platform::http::Request& req, Decode decode, Op op) {
  if (!checkMailConfig()) return;
  // Logged before parsing, so a body that is not valid JSON shows up as well.
  logBody(req.Body());
  auto json = req.JsonBody();
  if (!json.ok()) {
    Log(Level::kError, json.status().message());
    return;
  }
  auto record = decode(*json);
  if (!record.ok()) {
    Log(Level::kError, record.status().message());
    return;
  }
  if (auto st = op(*record); !st.ok()) Log(Level::kError, st.message());
}

void MailController::SelfAlert(const platform::http::Request& req, platform::http::Response&) {
  // The qualified name is needed: inside the class, SelfAlert alone would find this member and not
  // the free function.
  handle(req, DecodeSelfMessage, [this](const SelfMessage& m) { return notification::SelfAlert(*server_, m); });
}

void MailController::PkgEventsNofity(const platform::http::Request& req, platform::http::Response&) {
  handle(req, DecodeEvent, [this](const Event& e) { return EventsNofity(*server_, root_, e); });
}

void MailController::MailActivate(const platform::http::Request& req, platform::http::Response&) {
  handle(req, DecodeMailActivate,
         [this](const notification::MailActivate& m) { return ExecMailActivate(*server_, root_, m); });
}

void MailController::SendMailNotify(const platform::http::Request& req, platform::http::Response&) {
  handle(req, DecodeMailNotify,
         [this](const MailNotify& m) { return notification::SendMailNotify(*server_, root_, m); });
}

void MailServerController::UpdateMailServerConfig(const platform::http::Request&, platform::http::Response&) {
  // true forces the reload, where checkMailConfig passes false.
  server_->LoadConfig(true);
}

}  // namespace notification
