// The administrator accounts: the list, creation, edit and deletion by
// superusers, the own password and another's, and the list of the mails
// the notification service recorded.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// Administrators, CreateAdministrators, EditAdministrators,
// DeleteAdministrators, Password, EditPassword, GetNotificationRecord.
void BindAdministrators(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
