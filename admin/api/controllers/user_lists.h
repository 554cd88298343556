// The platform administrators' view of one user's workspaces and
// activities.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindUserLists(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
