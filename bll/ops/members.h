// A workspace's members as both back ends manage them: the list, adding
// and removing members, one member's permission and settings. The
// workspace is read first and must lie in the caller's scope; every check
// runs before the management service is asked for the change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/models/workspace.h"

namespace bll::ops {

struct MemberListRequest {
  int64_t limit = -1;  // -1: no paging
  int64_t offset = -1;
  std::string filter;
  std::string order_by;  // one sort key, "" for none
};

struct MemberList {
  int64_t total = 0;  // before paging
  std::vector<domain::models::UserWorkspace> members;
};

// The membership change body: users to add and to remove.
struct MembersChangeRequest {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

// The member change body; an absent member keeps the value, an empty list
// is a value.
struct MemberPermissionEdit {
  std::optional<int64_t> role, operation, upload_max_bps, download_max_bps;
  std::optional<bool> is_hide;
};
struct MemberSettingEdit {
  std::optional<std::vector<std::string>> emails, pub_methods, sub_pkg_evts;
};
struct MemberEditRequest {
  std::optional<MemberPermissionEdit> permission;
  std::optional<MemberSettingEdit> setting;
};

// Copies every present member of `edit` onto `member`; true when at least
// one was present (an unchanged value counts).
bool ApplyWorkspaceMember(domain::models::UserWorkspace& member, const MemberEditRequest& edit);

// 400/107 "invalid param" unless `key` names the user name, the join time
// ("create_at") or a column of table "project_user".
std::optional<bll::Error> CheckMemberSortKey(const std::string& key);

bll::Outcome<MemberList> ListMembers(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                     const MemberListRequest& args);
// The workspace's creator is never removed; every added user must exist
// (and, for a company caller, belong to its company); a removed user must
// have no transfer in progress in the workspace.
std::optional<bll::Error> EditMembers(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                      const MembersChangeRequest& change);
// 404/108 without the membership, its user or its permission row.
bll::Outcome<domain::models::UserWorkspace> GetMember(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                                      const std::string& user_id);
// Sends the member's whole permission after the edit; an edit that
// changes nothing sends nothing. The settings lists are taken into the
// member but have no management-service call of their own.
std::optional<bll::Error> EditMember(UseCases& uc, const Scope& scope, const std::string& workspace_id,
                                     const std::string& user_id, const MemberEditRequest& edit);

}  // namespace bll::ops
