// The daily traffic of the caller's company: GetStatTraffic.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

void BindTraffic(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
