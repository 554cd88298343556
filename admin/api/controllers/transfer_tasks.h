// The platform's live transfer tasks.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetTransferTasks.
void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
