// The platform's package list and package deletion.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetPackages, DeletePackages.
void BindPackages(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
