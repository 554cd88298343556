// The company administrators' view of one of their users' workspaces and
// activities.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

void BindUserLists(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
