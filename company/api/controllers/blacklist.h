// The company's blacklist handlers: its own users' entries, and putting
// them on the blacklist or taking them off.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// Binds GetBlacklist and EditBlacklist.
void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
