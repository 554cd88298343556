// The live transfer tasks of the caller's company.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// GetTransferTasks.
void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
