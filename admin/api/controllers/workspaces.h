// The platform administrators' workspace handlers: list, create, show,
// edit and delete the workspaces of every company.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindWorkspaces(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
