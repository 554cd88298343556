// The user operations both back ends run: the list with online states,
// one user, creation, edit and another user's password, each within the
// caller's scope. The platform acts on every company; a company caller
// acts on its own company's users of a lower company role only, and its
// management-service writes carry the operator headers. Every refusal
// comes before any write and any call to the management service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/models/security_group.h"
#include "domain/models/user.h"
#include "infras/rpc/bodies.h"

namespace bll::ops {

using bll::Error;

// The most user ids one online-state call names.
inline constexpr size_t kStatusBatch = 200;

// A user as answered: the row and its security group (none when the user
// has none or the lookup failed).
struct ListedUser {
  domain::models::User user;
  std::optional<domain::models::SecurityGroup> group;
};

struct UserPage {
  int64_t total = 0;
  std::vector<ListedUser> users;
};

struct UserListRequest {
  std::optional<std::pair<int64_t, int64_t>> limit_offset;  // none: every user
  std::string filter;
  std::string company_id;  // the platform's filter; a company scope uses its own
  bool with_create_workspace = false;
  std::string order_by;  // one sort key, "" for none
};

// The list, its online states asked in calls of at most kStatusBatch ids
// (one call without ids for an empty page).
Outcome<UserPage> ListUsers(const UseCases& uc, const Scope& scope, const UserListRequest& req);

// One user; `with_online` reads the sign-in table's state instead of the
// stored one. Another company's user is not found.
Outcome<ListedUser> GetUser(const UseCases& uc, const Scope& scope, const std::string& user_id, bool with_online);

// Creates the user through the management service and answers the row
// read back.
Outcome<domain::models::User> CreateUser(const UseCases& uc, const Scope& scope,
                                         Outcome<infras::rpc::CreateUserReq> body);

// Edits the user through the management service. On the platform a
// change of company is accepted there first; the user's own workspaces
// and group membership in the old company are cleared afterwards.
std::optional<Error> EditUser(const UseCases& uc, const Scope& scope, const std::string& user_id,
                              Outcome<infras::rpc::EditUser> body);

// "password" and "password2" of the body: nullopt when absent or not a
// text (the platform and a company answer that differently).
struct PasswordRequest {
  std::optional<std::string> password;
  std::optional<std::string> password2;
};
std::optional<Error> EditUserPassword(const UseCases& uc, const Scope& scope, const std::string& user_id,
                                      Outcome<PasswordRequest> body);

// The sort key of a user list (ListSortKey over table "user").
Outcome<std::string> UserSortKey(const std::string& key);

}  // namespace bll::ops
