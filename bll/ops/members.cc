// Workspace member operations.
#include "bll/ops/members.h"

#include "bll/ops/workspaces.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "infras/repos/list_statement.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// Reports whether a value was present, not whether it differs; an absent one leaves the target
// untouched.
template <class T>
bool take(const std::optional<T>& v, T* out) {
  if (!v) return false;
  *out = *v;
  return true;
}

// A listed user: 500/195 when missing, 500/100 on a failed read; a company
// caller may add only users of its company.
std::optional<bll::Error> checkUser(UseCases& uc, const Scope& scope, const std::string& user_id, bool added) {
  auto user = uc.UserUC.Repository()->GetByID(user_id);
  if (!user.ok()) {
    if (IsNotFound(user.status())) return bll::ErrUserNotExist;
    return bll::NewInternalServerError(user.status().message());
  }
  // A user of another company gets the same answer as one that does not exist. Removals pass added
  // = false and skip this test, so a member from outside the company can still be taken out.
  if (added && !scope.Covers(user->company_id)) return bll::ErrUserNotExist;
  return std::nullopt;
}

// Does not look at the scope; GetMember checks the workspace before calling it.
bll::Outcome<m::UserWorkspace> readMember(UseCases& uc, const std::string& workspace_id, const std::string& user_id) {
  auto member = uc.WorkspaceUC.Repository()->GetMember(workspace_id, user_id);
  if (!member.ok()) {
    if (IsNotFound(member.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(member.status().message());
  }
  return std::move(member).value();
}

}  // namespace

bool ApplyWorkspaceMember(m::UserWorkspace& member, const MemberEditRequest& edit) {
  bool changed = false;
  if (edit.permission) {
    // A member without a permission gets a default one first, so the fields the edit leaves out
    // hold the struct's defaults. For an edit with only role, everything but role is default.
    if (!member.permission) member.permission = m::WorkspaceMemberPermission{};
    m::WorkspaceMemberPermission& p = *member.permission;
    const MemberPermissionEdit& e = *edit.permission;
    // The |= form matters: take must run for each field. With || the calls after the first present
    // field would be skipped and their values lost.
    changed |= take(e.download_max_bps, &p.download_max_bps);
    changed |= take(e.upload_max_bps, &p.upload_max_bps);
    changed |= take(e.operation, &p.operation);
    changed |= take(e.role, &p.role);
    changed |= take(e.is_hide, &p.is_hide);
  }
  if (edit.setting) {
    if (!member.setting) member.setting = m::WorkspaceMemberSetting{};
    m::WorkspaceMemberSetting& s = *member.setting;
    const MemberSettingEdit& e = *edit.setting;
    changed |= take(e.emails, &s.emails);
    changed |= take(e.pub_methods, &s.pub_methods);
    changed |= take(e.sub_pkg_evts, &s.sub_pkg_events);
  }
  return changed;
}

// A plain column key names project_user's column: the member list joins
// the user table, which has columns of the same names.
static std::string qualifiedMemberKey(const std::string& key) {
  auto k = infras::repos::ParseSortKey(key);
  // Keys on a name or the join time are passed on as written, as are keys that already name a
  // table.
  if (!k || !k->table.empty() || k->column.find("name") != std::string::npos ||
      k->column.find("create_at") != std::string::npos) {
    return key;
  }
  // The table name goes behind a leading minus, which marks the direction: "-role" becomes
  // "-project_user.role", and "role" becomes "project_user.role".
  size_t at = key[0] == '-' ? 1 : 0;
  return key.substr(0, at) + "project_user." + key.substr(at);
}

std::optional<bll::Error> CheckMemberSortKey(const std::string& key) {
  auto k = infras::repos::ParseSortKey(key);
  if (!k) return bll::ErrInvalidParam;
  // Matched by substring and accepted ahead of the schema test, since the user's name is not
  // looked for among project_user's columns.
  if (k->column.find("name") != std::string::npos || k->column.find("create_at") != std::string::npos) {
    return std::nullopt;
  }
  if ((k->table.empty() || k->table == "project_user") && m::ProjectUserTable().schema().Has(k->column)) {
    return std::nullopt;
  }
  return bll::ErrInvalidParam;
}

bll::Outcome<MemberList> ListMembers(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                     const MemberListRequest& args) {
  auto w = ScopedWorkspace(uc, scope, workspace_id);
  if (!w.ok()) return w.error();
  domain::repos::WorkspaceMembersQuery q;
  q.limit = args.limit;
  q.offset = args.offset;
  q.filter = args.filter;
  if (!args.order_by.empty()) {
    // The key is checked as the caller wrote it and qualified afterwards; both functions parse the
    // same text.
    if (auto e = CheckMemberSortKey(args.order_by)) return *e;
    q.orders = {qualifiedMemberKey(args.order_by)};
  }
  auto found = uc.WorkspaceUC.Repository()->FindMembers(workspace_id, &q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  return MemberList{found->total, std::move(found->rows)};
}

std::optional<bll::Error> EditMembers(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                      const MembersChangeRequest& change) {
  auto found = ScopedWorkspace(uc, scope, workspace_id);
  if (!found.ok()) return found.error();
  const m::Workspace& w = found.value();
  // The creator is looked for in the whole removal list first, which needs no user lookup and
  // refuses the request before other errors can arise.
  for (const auto& id : change.remove) {
    if (id == w.creater_id) return bll::ErrProjectCreaterNotDelError;
  }
  for (const auto& id : change.add) {
    if (auto e = checkUser(uc, scope, id, true)) return e;
  }
  for (const auto& id : change.remove) {
    if (auto e = checkUser(uc, scope, id, false)) return e;
    // Asked per removed user and limited to this workspace, so a transfer running in another
    // workspace does not block the removal.
    auto busy = uc.WorkspaceUC.Repository()->CheckUserExistTransferTask(id, workspace_id);
    if (!busy.ok()) return bll::NewInternalServerError(busy.status().message());
    if (*busy) return bll::ErrPackageBeingTransferredIsNotAllowDelete;
  }
  // Additions and removals travel in one call after both loops, so one bad id anywhere in the
  // lists means nothing is sent.
  auto sent = uc.WorkspaceUC.EditWSMembers(scope.headers, workspace_id, change.add, change.remove);
  if (!sent.ok()) return bll::FromRpcFailure(sent.failure());
  return std::nullopt;
}

// The scope check comes before the membership read, so a caller outside the scope gets the
// workspace's error and learns nothing about its members.
bll::Outcome<m::UserWorkspace> GetMember(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                         const std::string& user_id) {
  auto w = ScopedWorkspace(uc, scope, workspace_id);
  if (!w.ok()) return w.error();
  return readMember(uc, workspace_id, user_id);
}

std::optional<bll::Error> EditMember(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                     const std::string& user_id, const MemberEditRequest& edit) {
  auto member = GetMember(uc, scope, workspace_id, user_id);
  if (!member.ok()) return member.error();
  // A reference into the local result: the edit changes this copy, and nothing is stored until the
  // service call below.
  m::UserWorkspace& mw = member.value();
  if (!ApplyWorkspaceMember(mw, edit)) return std::nullopt;
  // The permission is the stored one with the edit laid over it, so fields the caller left out are
  // sent with their current values. An edit holding only settings also gets here and sends the
  // permission as it was read.
  auto sent = uc.WorkspaceUC.EditWSMembersPermission(scope.headers, workspace_id, user_id, mw.permission);
  if (!sent.ok()) return bll::FromRpcFailure(sent.failure());
  return std::nullopt;
}

}  // namespace bll::ops
