// Which administrator may run an operation: only superusers create
// administrators; every other operation name is open to all of them.
#pragma once

#include <string_view>

#include "domain/models/admin_records.h"

namespace admin::api::controllers {

bool HasPermission(const domain::models::AuthUser& admin, std::string_view operation);

}  // namespace admin::api::controllers
