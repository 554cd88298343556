// The service's route table under "/notification_private/api/v1".
#pragma once

#include "notification/controllers/mail_controller.h"
#include "platform/http/server.h"

namespace notification {

inline constexpr const char* kRoutePrefix = "/notification_private/api/v1";

// Registers the POST routes; the controllers outlive the server. A failure
// that escapes a handler is logged and still answered 200 with an empty
// body.
void RegisterRoutes(platform::http::Server& server, MailController& mail, MailServerController& config);

}  // namespace notification
