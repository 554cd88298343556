// A user's workspaces and activities.
#include "bll/ops/user_lists.h"

#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// The path's user: 404/108 when missing or outside the scope, 500/100 on a
// failed read.
std::optional<bll::Error> checkListUser(UseCases& uc, const Scope& scope, const std::string& user_id, bool log) {
  auto user = uc.UserUC.Repository()->GetByID(user_id);
  if (!user.ok()) {
    if (!IsNotFound(user.status())) return bll::NewInternalServerError(user.status().message());
    if (log) OSVIK_ERRORF("[GetUserWorkspaces] Get user not found!\n");
    return bll::ErrNotFound;
  }
  if (!scope.Covers(user->company_id)) {
    if (log) OSVIK_ERRORF("[GetUserWorkspaces] user.CompanyID != companyID!\n");
    return bll::ErrNotFound;
  }
  return std::nullopt;
}

// A strict flag: off when absent; a refusal is logged under the flag's
// name and answered.
bll::Outcome<bool> flag(const Scope& scope, const ParsedParam<bool>& p, const char* name) {
  if (!p) return false;
  if (!p->ok()) {
    if (scope.Platform()) {
      OSVIK_ERRORF("[GetUserWorkspaces] ParseBool %s error\n", name);
    } else {
      OSVIK_ERRORF("[GetUserWorkspaces] ParseBool %s error = %s\n", name, p->error().reason);
    }
    return p->error();
  }
  return p->value();
}

// When the flag is on, runs `lookup` on every listed workspace and sets
// its `member`. A failure that `tolerated` accepts is logged with
// `warning` and leaves the member empty (a list expansion never fails the
// list for one missing row); another is answered 500/151 with its text.
template <class T, class Lookup>
std::optional<bll::Error> expandAll(const Scope& scope, const ParsedParam<bool>& p, const char* name,
                                    std::vector<m::UserWorkspace>& items, Lookup lookup,
                                    std::optional<T> m::Workspace::*member, const char* warning,
                                    bool (*tolerated)(const platform::Status&)) {
  auto on = flag(scope, p, name);
  if (!on.ok()) return on.error();
  if (!on.value()) return std::nullopt;
  for (auto& item : items) {
    m::Workspace& w = *item.workspace;
    auto r = lookup(w);
    if (r.ok()) {
      w.*member = std::move(r).value();
    } else if (tolerated(r.status())) {
      OSVIK_WARNINGF(warning, r.status().message());
    } else {
      return bll::NewDatabaseError(r.status().message());
    }
  }
  return std::nullopt;
}

}  // namespace

bll::Outcome<UserWorkspaceList> ListUserWorkspaces(UseCases& uc, const Scope& scope, const std::string& user_id,
                                                   const UserWorkspacesRequest& args) {
  if (auto e = checkListUser(uc, scope, user_id, true)) return *e;
  if (args.paging_error) return *args.paging_error;
  domain::repos::UserWorkspaceQuery q;
  q.limit = args.limit;
  q.offset = args.offset;
  q.filter = args.filter;
  if (!args.order_by.empty()) {
    // The memberships joined with their workspaces: a plain column is the
    // workspace's, as the list shows them.
    static const ListKeys keys{{&m::WorkspaceTable().schema(), &m::ProjectUserTable().schema()}, {}, "name"};
    auto key = ListSortKey(args.order_by, keys);
    if (!key.ok()) return key.error();
    q.orders = {key.value()};
  }
  q.with_extra = args.with_extra;
  // A company caller's user may also belong to another company's
  // workspaces: those stay out of the list and its total.
  q.company_id = scope.company_id;
  if (args.type) {
    if (!args.type->ok()) return args.type->error();
    int64_t type = args.type->value();
    if (type != 0 && type != 1) return bll::NewInvalidParamError("invalid type");
    q.type = type;
  }
  auto found = uc.WorkspaceUC.Repository()->FindByUser(user_id, &q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  UserWorkspaceList out{found->total, std::move(found->rows)};

  auto& users = *uc.UserUC.Repository();
  auto& zones = *uc.ZoneUC.Repository();
  auto& workspaces = *uc.WorkspaceUC.Repository();
  if (auto e = expandAll<m::Zone>(
          scope, args.with_zone, "with_zone", out.items,
          [&](const m::Workspace& w) { return zones.GetById(w.zone_id); }, &m::Workspace::zone,
          "[GetUserWorkspaces] get zone by id error = %s\n", IsNotFound)) {
    return *e;
  }
  if (auto e = expandAll<m::User>(
          scope, args.with_creater, "with_creater", out.items,
          [&](const m::Workspace& w) { return users.GetByID(w.creater_id); }, &m::Workspace::creater,
          "[GetUserWorkspaces] get workspace creater error = %s\n", [](const platform::Status&) { return true; })) {
    return *e;
  }
  if (auto e = expandAll<m::WorkspaceStat>(
          scope, args.with_stat, "with_stat", out.items,
          [&](const m::Workspace& w) { return workspaces.GetStat(w.id); }, &m::Workspace::stat, "",
          [](const platform::Status&) { return false; })) {
    return *e;
  }
  return out;
}

bll::Outcome<ActivityList> ListUserActivities(UseCases& uc, const Scope& scope, const std::string& user_id,
                                              const UserActivitiesRequest& args) {
  if (!scope.Platform()) {
    if (auto e = checkListUser(uc, scope, user_id, false)) return *e;
  }
  domain::repos::OperationLogQuery q;
  q.user_id = user_id;
  // Only the rows of the caller's company, also for its own user's work
  // in another company's workspace.
  q.company_id = scope.company_id;
  q.orders = {"operation_at desc"};
  if (args.paging_error) return *args.paging_error;
  q.limit = args.limit;
  q.offset = args.offset;
  if (args.action) {
    if (!args.action->ok()) return args.action->error();
    q.action = args.action->value();
  }
  auto found = uc.LogUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  return ActivityList{found->total, std::move(found->rows)};
}

}  // namespace bll::ops
