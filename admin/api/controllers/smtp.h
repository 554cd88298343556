// The mail server settings the notification service sends through.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetSmtpserver, EditSmtpserver.
void BindSmtp(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
