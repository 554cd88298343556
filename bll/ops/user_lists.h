// One user's lists as both back ends show them: the workspaces the user
// owns or belongs to, and the operations the user performed. The handler
// parses the query; these operations answer its refusals in their fixed
// order. A company caller sees only users of its company, and of their
// lists only its company's workspaces and operation-log rows; another
// company's user is answered as a missing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/models/transfer_views.h"
#include "domain/models/workspace.h"

namespace bll::ops {

// A query value as the handler parsed it: the value or the parser's
// refusal; nullopt when the parameter was absent or empty.
template <class T>
using ParsedParam = std::optional<bll::Outcome<T>>;

struct UserWorkspacesRequest {
  std::optional<bll::Error> paging_error;
  int64_t limit = -1;  // -1: no paging
  int64_t offset = -1;
  std::string filter;
  std::string order_by;  // one sort key, "" for none
  bool with_extra = false;
  ParsedParam<int64_t> type;  // 0 owned, 1 joined; absent: both
  ParsedParam<bool> with_zone, with_creater, with_stat;
};

struct UserWorkspaceList {
  int64_t total = 0;  // memberships before paging, unreadable workspaces included
  // Each with its workspace (and the workspace's expansions) and join time.
  std::vector<domain::models::UserWorkspace> items;
};

struct UserActivitiesRequest {
  std::optional<bll::Error> paging_error;
  int64_t limit = -1;
  int64_t offset = -1;
  ParsedParam<int64_t> action;
};

struct ActivityList {
  int64_t total = 0;
  std::vector<domain::models::OperationLog> rows;  // newest first
};

// 404/108 for a user that does not exist (or lies outside the scope).
// The expansion flags are tested after the listing, in the order zone,
// creater, stat; each workspace's creator is its own creater_id's user.
bll::Outcome<UserWorkspaceList> ListUserWorkspaces(UseCases& uc, const Scope& scope, const std::string& user_id,
                                                   const UserWorkspacesRequest& args);
// The platform lists the operations of any id; a company caller only
// those of its company's existing users.
bll::Outcome<ActivityList> ListUserActivities(UseCases& uc, const Scope& scope, const std::string& user_id,
                                              const UserActivitiesRequest& args);

}  // namespace bll::ops
