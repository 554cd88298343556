// The handlers: capability test, the body's debug line, decoding, the mail
// operation; the answer stays 200 with an empty body.
#include "notification/controllers/mail_controller.h"

#include <nlohmann/json.hpp>

#include "notification/conf/log.h"
#include "notification/models/alert.h"

namespace notification {

bool MailController::checkMailConfig() {
  server_->LoadConfig(false);
  return server_->IsCapable();
}

void MailController::logBody(const std::string& body) {
  Log(Level::kDebug, "收到的JSON数据: " + RedactedBody(body));
}

void MailController::SelfAlert(const platform::http::Request& req, platform::http::Response&) {
  if (!checkMailConfig()) return;
  logBody(req.Body());
  auto json = req.JsonBody();
  if (!json.ok()) {
    Log(Level::kError, json.status().message());
    return;
  }
  auto msg = DecodeSelfMessage(*json);
  if (!msg.ok()) {
    Log(Level::kError, msg.status().message());
    return;
  }
  if (auto st = notification::SelfAlert(*server_, *msg); !st.ok()) Log(Level::kError, st.message());
}

void MailServerController::UpdateMailServerConfig(const platform::http::Request&, platform::http::Response&) {
  server_->LoadConfig(true);
}

}  // namespace notification
