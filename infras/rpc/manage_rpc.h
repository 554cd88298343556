// The client of the outside management service (users, workspaces,
// members, permissions, zones, settings, sign-in and kick-out). Every call
// goes to the base URL + "/manager_private/api/v1" with a 3-s whole-call
// time-out; ids travel as one escaped path segment. Calls that take the
// caller's headers pass on only "company_id", "operator_id",
// "operator_name" and "X-Real-IP". Read-only after construction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/workspace.h"
#include "domain/models/zone.h"
#include "infras/rpc/bodies.h"
#include "infras/rpc/call.h"

namespace infras::rpc {

class ManageRPC {
 public:
  explicit ManageRPC(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(3))
      : url_(std::move(url)), timeout_(timeout) {}

  RpcResult<std::vector<UserStatus>> GetUsersStatus(const std::vector<std::string>& user_ids) const;
  // The new user's id (empty when the answer names none).
  RpcResult<std::string> CreateUser(const Headers* headers, const CreateUserReq& req) const;
  RpcStatus EditUser(const Headers* headers, const std::string& user_id, const EditUser& edit) const;
  RpcStatus EditPassword(const std::string& user_id, const std::string& password_new) const;
  // The new workspace (its "id" the new id; empty when the answer has none).
  RpcResult<domain::models::Workspace> CreateWorkspace(const Headers* headers, const domain::models::Workspace& w,
                                                       const std::string& user_id) const;
  RpcStatus EditWorkspace(const Headers* headers, const std::string& workspace_id, const Json& body) const;
  RpcStatus EditWorkspacePermission(const Headers* headers, const std::string& workspace_id, const std::string& user_id,
                                    const std::optional<domain::models::WorkspaceMemberPermission>& p) const;
  RpcStatus EditWorkspaceMembers(const Headers* headers, const std::string& workspace_id,
                                 const std::vector<std::string>& add, const std::vector<std::string>& remove) const;
  RpcStatus DeleteWorkspace(const Headers* headers, const std::string& workspace_id) const;
  RpcStatus CreateZone(const Headers* headers, const domain::models::Zone& z) const;
  RpcStatus EditZone(const Headers* headers, const std::string& zone_id, const domain::models::Zone& z) const;
  RpcStatus DeleteZone(const std::string& zone_id) const;
  RpcStatus EditServerConfig(const Headers* headers, const Json& body) const;
  RpcStatus KickoutUser(const Headers* headers, const std::string& account) const;
  // A refusal carries the account's failed-login count.
  RpcStatus Login(const Headers* headers, const LoginReq& req) const;
  RpcStatus Password(const rpc::Password& p) const;
  RpcStatus KickOutCompanyAllUsers(const std::string& company_id) const;
  RpcStatus ReloadCompany(const std::string& company_id) const;

 private:
  CallSpec spec(const char* method, const std::string& path, const Headers* headers) const;
  RpcStatus done(CallSpec s) const;

  std::string url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace infras::rpc
