// What a caller may see, from the product database: the projects of which
// they are a member, creator or company administrator, and their company.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace abacus::models {

// True when `user_id` has a role in the project (table project_user), is
// its creator, or is an administrator (company_role 2 or 3) of the
// project's company. False for an empty user id or an unknown project.
[[nodiscard]] platform::Result<bool> MaySeeProject(platform::db::Db& user_db, const std::string& user_id,
                                                   const std::string& project_id);

// The company of `user_id` (table user); "" for an unknown user or one
// without a company.
[[nodiscard]] platform::Result<std::string> CompanyOf(platform::db::Db& user_db, const std::string& user_id);

}  // namespace abacus::models
