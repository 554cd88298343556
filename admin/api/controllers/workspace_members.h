// The platform administrators' workspace member handlers: the member
// list, adding and removing members, one member's permission.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindWorkspaceMembers(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
