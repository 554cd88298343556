// The operations of the use cases that hand a change to another service.
#include "bll/use_cases.h"

#include "bll/workspace_deletion.h"

namespace bll {

namespace m = domain::models;
namespace rpc = infras::rpc;

// Passes most operations straight to a client of the management, transfer or notification service
// and returns that client's outcome unchanged. Creating a user or a workspace also copies the new
// id into the caller's object, after success only. Clearing a user's data is the one operation of
// several steps: it reads memberships from a repository, deletes workspaces through the management
// service, then updates the security group.
RpcStatus PackageUseCase::DeletePackages(const std::vector<std::string>& package_ids, const std::string& operator_id,
                                         const std::string& company_id) const {
  return transfer_->DeletePackages(package_ids, operator_id, company_id);
}

// `req` is also an output: after success the caller finds the new id in `req.user_id`.
RpcStatus UserUseCase::CreateUser(const Headers& headers, rpc::CreateUserReq& req) const {
  RpcResult<std::string> id = manage_->CreateUser(&headers, req);
  if (!id.ok()) return id.failure();
  req.user_id = *id;
  return rpc::Done{};
}

RpcStatus UserUseCase::EditUser(const Headers& headers, const std::string& user_id, const rpc::EditUser& edit) const {
  return manage_->EditUser(&headers, user_id, edit);
}

RpcResult<std::vector<rpc::UserStatus>> UserUseCase::GetUsersStatus(const std::vector<std::string>& user_ids) const {
  return manage_->GetUsersStatus(user_ids);
}

// Stops at the first failure and undoes nothing: if the second of three workspaces cannot be
// deleted, the first stays deleted, while the third and the group membership are left as they
// were. The user's own record is not removed here.
RpcStatus UserUseCase::ClearUserData(const m::User& user) const {
  domain::repos::UserWorkspaceQuery owned;
  owned.type = 0;  // memberships of the owner's role
  auto listed = workspaces_->FindByUser(user.id, &owned);
  // Repository errors are a platform::Status, so they are wrapped to fit the RpcStatus this method
  // returns.
  if (!listed.ok()) return rpc::RpcFailure::Plain(listed.status());
  for (const m::UserWorkspace& membership : listed->rows) {
    // The joined workspace may be absent from a row; the membership's own `workspace_id` then
    // serves.
    const std::string& id = membership.workspace ? membership.workspace->id : membership.workspace_id;
    // This method is given no request headers, hence the null.
    RpcStatus deleted = DeleteWorkspaceAt(*manage_, nullptr, id);
    if (!deleted.ok()) return deleted;
  }
  // An empty group id means there is no membership to remove, so the repository is not called.
  if (!user.security_group_id.empty()) {
    platform::Status s = groups_->DeleteMembers(user.security_group_id, {user.id});
    if (!s.ok()) return rpc::RpcFailure::Plain(s);
  }
  return rpc::Done{};
}

RpcStatus UserUseCase::KickoutUser(const Headers& headers, const std::string& account) const {
  return manage_->KickoutUser(&headers, account);
}

RpcStatus UserUseCase::AlterPassword(const rpc::Password& change) const { return manage_->Password(change); }

// Only the id is taken from the service's reply; the other fields of `w` keep the caller's values.
RpcStatus WorkspaceUseCase::CreateWorkspace(const Headers& headers, m::Workspace& w) const {
  // "user_id" is the creator, or "" when the workspace names none.
  RpcResult<m::Workspace> created = manage_->CreateWorkspace(&headers, w, w.creater_id);
  if (!created.ok()) return created.failure();
  w.id = created->id;
  return rpc::Done{};
}

RpcStatus WorkspaceUseCase::EditWorkSpace(const Headers& headers, const m::Workspace& w) const {
  return manage_->EditWorkspace(&headers, w.id, rpc::WorkspaceBody(w, ""));
}

// Shares its deletion helper with ClearUserData, so a change to the helper affects both.
RpcStatus WorkspaceUseCase::DeleteWorkspace(const Headers& headers, const std::string& workspace_id) const {
  return DeleteWorkspaceAt(*manage_, &headers, workspace_id);
}

RpcStatus WorkspaceUseCase::EditWSMembers(const Headers& headers, const std::string& workspace_id,
                                          const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) const {
  return manage_->EditWorkspaceMembers(&headers, workspace_id, add, remove);
}

RpcStatus WorkspaceUseCase::EditWSMembersPermission(const Headers& headers, const std::string& workspace_id,
                                                    const std::string& user_id,
                                                    const std::optional<m::WorkspaceMemberPermission>& p) const {
  return manage_->EditWorkspacePermission(&headers, workspace_id, user_id, p);
}

RpcStatus ZoneUseCase::CreateZone(const Headers& headers, const m::Zone& z) const {
  return manage_->CreateZone(&headers, z);
}

RpcStatus ZoneUseCase::EditZone(const Headers& headers, const std::string& zone_id, const m::Zone& z) const {
  return manage_->EditZone(&headers, zone_id, z);
}

RpcStatus ZoneUseCase::DeleteZone(const std::string& zone_id) const { return manage_->DeleteZone(zone_id); }

// The edit is converted to JSON first, so a new field reaches the service only if that conversion
// covers it.
RpcStatus ServerConfigUseCase::EditServerConfig(const Headers& headers, const rpc::EditServerConfig& edit) const {
  rpc::Json body = edit;
  return manage_->EditServerConfig(&headers, body);
}

RpcStatus SmtpServerUserCase::NotifyMailServerChange() const { return notify_->MailServerConfigChanged(); }

}  // namespace bll
