// The platform's server configuration (read here, changed through the
// management service), the totals since a moment and the operation log.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetServerConfig, EditServerConfig, GetTotals, GetActivities.
void BindSystem(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
