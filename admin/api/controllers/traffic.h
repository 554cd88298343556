// The daily traffic of every company: GetStatTraffic.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindTraffic(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
