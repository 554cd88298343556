// The company administrators' workspace and member handlers: their own
// company's workspaces, and the members of those workspaces.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

void BindWorkspaces(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
