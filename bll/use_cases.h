// The use cases both administration back ends share: one record per area,
// holding that area's repository and, where another service makes the
// area's changes, the client of that service. Handlers reach repositories
// through Repository() / JobRepository() and call the operations below for
// every change another service must make. Each operation makes exactly one
// outward call (ClearUserData: one per owned workspace) and hands back that
// call's failure unchanged: a peer's refusal keeps its status, errno and
// errmsg. Nothing is retried.
//
// The records own nothing and keep no mutable state; what they refer to is
// made by start-up and outlives them, so they are read from any thread
// without a lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bll/export_use_case.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"
#include "domain/repos/repositories.h"
#include "infras/repos/task_state_repos.h"
#include "infras/rpc/bodies.h"
#include "infras/rpc/manage_rpc.h"
#include "infras/rpc/service_rpcs.h"
#include "platform/db/db.h"

namespace bll {

using infras::rpc::Headers;
using infras::rpc::RpcResult;
using infras::rpc::RpcStatus;

// A use case whose only part is its area's repository.
template <class Repo>
class RepoUseCase {
 public:
  explicit RepoUseCase(Repo& repo) : repo_(&repo) {}
  Repo* Repository() const { return repo_; }

 private:
  Repo* repo_;
};

using BackgroundAdminUseCase = RepoUseCase<domain::repos::IBackgroundAdminRepo>;
using BlacklistUseCase = RepoUseCase<domain::repos::IBlacklistRepo>;
using CaptchaUseCase = RepoUseCase<domain::repos::ICaptchaRepo>;
using LogUseCase = RepoUseCase<domain::repos::IOperationLogRepo>;
using LoginUseCase = RepoUseCase<domain::repos::ILoginRepo>;
using PasswordUseCase = RepoUseCase<domain::repos::IPasswordRepo>;
using PicUseCase = RepoUseCase<domain::repos::IPicRepo>;
using SecurityGroupUseCase = RepoUseCase<domain::repos::ISecurityGroupRepo>;
using TaskUseCase = RepoUseCase<domain::repos::ITaskRepo>;
using TokenUseCase = RepoUseCase<domain::repos::ITokenRepo>;

class FileUseCase {
 public:
  FileUseCase(domain::repos::IFileRepo& files, domain::repos::IFileJobRepo& jobs) : files_(&files), jobs_(&jobs) {}
  domain::repos::IFileRepo* Repository() const { return files_; }
  domain::repos::IFileJobRepo* JobRepository() const { return jobs_; }

 private:
  domain::repos::IFileRepo* files_;
  domain::repos::IFileJobRepo* jobs_;
};

class PackageUseCase {
 public:
  PackageUseCase(domain::repos::IPackageRepo& packages, domain::repos::IPackageJobRepo& jobs,
                 const infras::rpc::TransferRPC& transfer)
      : packages_(&packages), jobs_(&jobs), transfer_(&transfer) {}
  domain::repos::IPackageRepo* Repository() const { return packages_; }
  domain::repos::IPackageJobRepo* JobRepository() const { return jobs_; }

  // Asks the transfer service to delete the packages, headers "operator"
  // and "company_id" set to the given ids.
  RpcStatus DeletePackages(const std::vector<std::string>& package_ids, const std::string& operator_id,
                           const std::string& company_id) const;

 private:
  domain::repos::IPackageRepo* packages_;
  domain::repos::IPackageJobRepo* jobs_;
  const infras::rpc::TransferRPC* transfer_;
};

// Users. ClearUserData also reads the user's workspaces and clears his
// security-group membership, so the record refers to those repositories
// too.
class UserUseCase {
 public:
  UserUseCase(domain::repos::IUserRepo& users, domain::repos::IWorkspaceRepo& workspaces,
              domain::repos::ISecurityGroupRepo& groups, const infras::rpc::ManageRPC& manage)
      : users_(&users), workspaces_(&workspaces), groups_(&groups), manage_(&manage) {}
  domain::repos::IUserRepo* Repository() const { return users_; }

  // On success the new user's id is written into req.user_id ("" when the
  // answer names none); on failure req is left as it was.
  RpcStatus CreateUser(const Headers& headers, infras::rpc::CreateUserReq& req) const;
  RpcStatus EditUser(const Headers& headers, const std::string& user_id, const infras::rpc::EditUser& edit) const;
  RpcResult<std::vector<infras::rpc::UserStatus>> GetUsersStatus(const std::vector<std::string>& user_ids) const;
  // Before a user moves to another company: deletes every workspace he owns
  // (in the order listed, stopping at the first failure; those deleted
  // stay deleted), then clears his security group when he has one. A
  // failure of a local read or write comes back as a plain failure.
  RpcStatus ClearUserData(const domain::models::User& user) const;
  // Signs the user out everywhere (POST "/kick_out" {"account"}).
  RpcStatus KickoutUser(const Headers& headers, const std::string& account) const;
  // Sets another user's password (no headers); unlike the password
  // repository's status, a refusal keeps its status, errno and errmsg.
  RpcStatus AlterPassword(const infras::rpc::Password& change) const;

 private:
  domain::repos::IUserRepo* users_;
  domain::repos::IWorkspaceRepo* workspaces_;
  domain::repos::ISecurityGroupRepo* groups_;
  const infras::rpc::ManageRPC* manage_;
};

class WorkspaceUseCase {
 public:
  WorkspaceUseCase(domain::repos::IWorkspaceRepo& workspaces, const infras::rpc::ManageRPC& manage)
      : workspaces_(&workspaces), manage_(&manage) {}
  domain::repos::IWorkspaceRepo* Repository() const { return workspaces_; }

  // Sends the workspace with "user_id" = its creater_id; on success writes
  // the answer's "project"."id" into w.id (left empty when the answer has
  // none, which still counts as success).
  RpcStatus CreateWorkspace(const Headers& headers, domain::models::Workspace& w) const;
  // The whole workspace, "user_id" always "". The capital S is the
  // operation's known name; kept.
  RpcStatus EditWorkSpace(const Headers& headers, const domain::models::Workspace& w) const;
  // Drops the cached workspace once the deletion is accepted.
  RpcStatus DeleteWorkspace(const Headers& headers, const std::string& workspace_id) const;
  // Each list is sent only when not empty: two empty lists send {}.
  RpcStatus EditWSMembers(const Headers& headers, const std::string& workspace_id, const std::vector<std::string>& add,
                          const std::vector<std::string>& remove) const;
  // "permission" null without a permission; "is_hide" as 1 or 0.
  RpcStatus EditWSMembersPermission(const Headers& headers, const std::string& workspace_id, const std::string& user_id,
                                    const std::optional<domain::models::WorkspaceMemberPermission>& p) const;

 private:
  domain::repos::IWorkspaceRepo* workspaces_;
  const infras::rpc::ManageRPC* manage_;
};

class ZoneUseCase {
 public:
  ZoneUseCase(domain::repos::IZoneRepo& zones, const infras::rpc::ManageRPC& manage)
      : zones_(&zones), manage_(&manage) {}
  domain::repos::IZoneRepo* Repository() const { return zones_; }

  RpcStatus CreateZone(const Headers& headers, const domain::models::Zone& z) const;
  RpcStatus EditZone(const Headers& headers, const std::string& zone_id, const domain::models::Zone& z) const;
  // Forwards no headers.
  RpcStatus DeleteZone(const std::string& zone_id) const;

 private:
  domain::repos::IZoneRepo* zones_;
  const infras::rpc::ManageRPC* manage_;
};

// Holds no client of its own: its one operation goes through the
// process-wide management client.
class ServerConfigUseCase {
 public:
  ServerConfigUseCase(domain::repos::IServerConfigRepo& configs, const infras::rpc::ManageRPC& manage)
      : configs_(&configs), manage_(&manage) {}
  domain::repos::IServerConfigRepo* Repository() const { return configs_; }

  // Every member sent, an absent one as null.
  RpcStatus EditServerConfig(const Headers& headers, const infras::rpc::EditServerConfig& edit) const;

 private:
  domain::repos::IServerConfigRepo* configs_;
  const infras::rpc::ManageRPC* manage_;
};

// The mail server settings (platform back end only). "UserCase", not
// "UseCase": the name the instance SmtpServerUC is known by; kept.
class SmtpServerUserCase {
 public:
  SmtpServerUserCase(domain::repos::ISmtpServerRepo& servers, const infras::rpc::NotificationRPC& notify)
      : servers_(&servers), notify_(&notify) {}
  domain::repos::ISmtpServerRepo* Repository() const { return servers_; }

  // Tells the notification service the settings changed (no body).
  RpcStatus NotifyMailServerChange() const;

 private:
  domain::repos::ISmtpServerRepo* servers_;
  const infras::rpc::NotificationRPC* notify_;
};

}  // namespace bll
