// The platform's blacklist handlers: the entries of every company, and
// putting users on the blacklist or taking them off.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// Binds GetBlacklist and EditBlacklist.
void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
