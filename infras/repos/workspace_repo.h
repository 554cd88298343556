// Workspaces (table "project" in [db_zerin]), their memberships
// (project_user), the members' permissions (project_setting) and
// notification settings, as the management service keeps them. Read only:
// every change goes to the management service, so the writes here do
// nothing. A workspace read by id is cached under "workspace-<id>".
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class WorkspaceRepo final : public domain::repos::IWorkspaceRepo {
 public:
  // REQUIRES: db outlives the repository.
  explicit WorkspaceRepo(platform::db::Db& db) : db_(db) {}

  domain::repos::Status AddMembers(const std::string&, const std::vector<std::string>&) override {
    return domain::repos::Status::Ok();
  }
  // Whether the user has package jobs in progress (state 1 or 3), in the
  // workspace when one is given.
  domain::repos::Result<bool> CheckUserExistTransferTask(const std::string& user_id,
                                                         const std::string& workspace_id) override;
  // Answers no workspace.
  domain::repos::Result<domain::models::Workspace> Delete(const std::string&) override {
    return domain::models::Workspace{};
  }
  domain::repos::Status EditMember(const std::string&, const domain::models::UserWorkspace&) override {
    return domain::repos::Status::Ok();
  }
  // Filter on id, name and company name. "members_num" and "packages_num"
  // (every package row) sort by counts that are 0 for a workspace without
  // rows, in any position.
  domain::repos::List<domain::models::Workspace> Find(const domain::repos::WorkspaceQuery* q) override;
  // The user's memberships (type 0: owned, other: not owned) with their
  // workspace; memberships whose workspace cannot be read are left out but
  // counted. With_extra adds permission and settings.
  domain::repos::List<domain::models::UserWorkspace> FindByUser(const std::string& user_id,
                                                                const domain::repos::UserWorkspaceQuery* q) override;
  // Owner first, then administrators, then members; sort keys order the
  // members inside each role. Blacklisted members are listed and flagged.
  // A permission or settings row that cannot be read leaves that part empty.
  domain::repos::List<domain::models::UserWorkspace> FindMembers(
      const std::string& workspace_id, const domain::repos::WorkspaceMembersQuery* q) override;
  domain::repos::Result<domain::models::Workspace> GetByID(const std::string& id) override;
  domain::repos::Result<std::map<std::string, domain::models::Workspace>> GetByIDs(
      const std::vector<std::string>& ids) override;
  // ErrNotFound without the membership, the user or the permission row.
  domain::repos::Result<domain::models::UserWorkspace> GetMember(const std::string& workspace_id,
                                                                 const std::string& user_id) override;
  // Never fails: a figure whose statement fails is logged and left 0.
  domain::repos::Result<domain::models::WorkspaceStat> GetStat(const std::string& workspace_id) override;
  domain::repos::Status RemoveMembers(const std::string&, const std::vector<std::string>&) override {
    return domain::repos::Status::Ok();
  }
  domain::repos::Status Save(const domain::models::Workspace&) override { return domain::repos::Status::Ok(); }
  // Filter on id, name and description; the company.
  domain::repos::Result<int64_t> Total(const domain::repos::WorkspaceQuery* q) override;

 private:
  // Permission (keeping `role`) and settings of a membership's settings
  // row; failures are logged and leave the part empty.
  void addExtras(const std::string& settings_id, int64_t role, domain::models::UserWorkspace* m);

  platform::db::Db& db_;
};

}  // namespace infras::repos
