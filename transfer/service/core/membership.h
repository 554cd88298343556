// The membership and role checks of a request at the management service.
#pragma once

#include <string>
#include <vector>

#include "transfer/msg/outcome.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::core {

// CheckUsers for the project and `user_id` alone: 500/300 unless it answers 1.
Outcome<> CheckMember(const rpc::Manage& manage, const std::string& project_id, const std::string& user_id);
// Whether the caller's role list in the project holds `code`.
Outcome<bool> HasRole(const rpc::Manage& manage, const std::string& project_id, const std::string& user_id,
                      const char* code);
// The first of `users` the project does not hold, "" when all belong.
// Fewer answers than users count the unanswered ones as not belonging.
Outcome<std::string> FirstNonMember(const rpc::Manage& manage, const std::string& project_id,
                                    const std::vector<std::string>& users);

}  // namespace transfer::core
