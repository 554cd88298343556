// Membership and role checks at the management service.
#include "transfer/service/core/membership.h"

#include <algorithm>

#include "transfer/service/core/zone_lookup.h"

namespace transfer::core {

// Each check here puts at most one question to the management service and turns a failed call into
// ManageFailure, so a caller can tell an unanswered question from a negative answer. CheckMember
// reports a non-member as an error, while HasRole and FirstNonMember return what they found as a
// value.
Outcome<> CheckMember(const rpc::Manage& manage, const std::string& project_id, const std::string& user_id) {
  auto r = manage.CheckUsers(project_id, {user_id});
  if (!r.ok()) return ManageFailure(r.fault());
  if (r->empty() || r->front() != 1) return ErrWorkspaceNotExist;
  return {};
}

Outcome<bool> HasRole(const rpc::Manage& manage, const std::string& project_id, const std::string& user_id,
                      const char* code) {
  auto p = manage.GetUserPermission(project_id, user_id);
  if (!p.ok()) return ManageFailure(p.fault());
  const auto& roles = p->role_detail;
  return std::find(roles.begin(), roles.end(), code) != roles.end();
}

Outcome<std::string> FirstNonMember(const rpc::Manage& manage, const std::string& project_id,
                                    const std::vector<std::string>& users) {
  if (users.empty()) return std::string();
  auto r = manage.CheckUsers(project_id, users);
  if (!r.ok()) return ManageFailure(r.fault());
  for (size_t i = 0; i < users.size(); ++i) {
    // Answers are matched to users by position: users a, b, c with answers 1, 0, 1 give b.
    if (i >= r->size() || (*r)[i] != 1) return users[i];
  }
  return std::string();
}

}  // namespace transfer::core
