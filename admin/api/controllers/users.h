// The platform's user handlers: list, create, show, edit and set another
// user's password, for every company.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// Binds GetUsers, CreateUser, GetUser, EditUser and EditUserPassword.
void BindUsers(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
