// The company's user handlers: list, create, show, edit and set the
// password of the caller's own company's users.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// Binds GetUsers, CreateUser, GetUser, EditUser and EditUserPassword.
void BindUsers(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
