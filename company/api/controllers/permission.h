// Which company caller may run an operation: company administrators
// (company role 2 or 3) run every handler; changing members' company roles
// ("put_companymember") needs the company's main administrator (3).
#pragma once

#include <string_view>

#include "domain/models/user.h"

namespace company::api::controllers {

bool HasPermission(const domain::models::User& caller, std::string_view operation);

}  // namespace company::api::controllers
