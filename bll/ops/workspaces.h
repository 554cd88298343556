// Workspaces as both back ends manage them: list, create, read, edit and
// delete, within the caller's scope. The management service makes every
// change; these operations check the request first, in a fixed order, and
// the first refusal is answered before anything is sent. A company caller
// sees only its company's workspaces, tests named users and zones against
// its company, and its changes carry the operator headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/models/company.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"

namespace bll::ops {

// Which lookups a workspace read adds to each workspace.
struct WorkspaceExpansions {
  bool creater = false;
  bool zone = false;
  bool stat = false;
  bool company = false;  // lists only
};

// A workspace with the expansions that could be read; one that could not
// stays empty and was logged as a warning.
struct WorkspaceItem {
  domain::models::Workspace workspace;
  std::optional<domain::models::User> creater;
  std::optional<domain::models::Zone> zone;
  std::optional<domain::models::WorkspaceStat> stat;
  std::optional<domain::models::Company> company;
};

struct WorkspaceListRequest {
  int64_t limit = -1;  // -1: no paging
  int64_t offset = -1;
  std::string company_id;  // platform only ("": every company); a company caller lists its own
  std::string filter;
  std::string order_by;  // one sort key, "" for none
  WorkspaceExpansions with;
};

struct WorkspaceList {
  int64_t total = 0;  // before paging
  std::vector<WorkspaceItem> items;
};

// The creation body: the workspace members and the creator's id.
struct WorkspaceCreateRequest {
  domain::models::Workspace workspace;
  std::string user_id;
};

// The edit body: a text member is taken when not empty, a number or a
// flag when present.
struct WorkspaceEditRequest {
  std::optional<std::string> name, description, pic_url, creater_id, zone_id;
  std::optional<int64_t> pkg_expire, pkg_expire_after_download;
  std::optional<bool> allow_pkg_level_expiration;
  std::optional<int64_t> max_segs_num, min_seg_size, max_seg_size, max_upload_bandwidth, max_download_bandwidth,
      save_mode;
};

// 400/107 "invalid param" unless `key` names the workspace name, a count
// ("members_num", "packages_num") or a column of table "project".
std::optional<bll::Error> CheckWorkspaceSortKey(const std::string& key);

// The workspace `id` in the scope: 500/300 "Workspace not exist" when
// missing and alike for another company's, 500/100 on a failed read.
bll::Outcome<domain::models::Workspace> ScopedWorkspace(UseCases& uc, const Scope& scope, const std::string& id);

bll::Outcome<WorkspaceList> ListWorkspaces(UseCases& uc, const Scope& scope, const WorkspaceListRequest& args);
// Creates the workspace at the management service, then reads it back.
std::optional<bll::Error> CreateWorkspace(UseCases& uc, const Scope& scope, WorkspaceCreateRequest body);
bll::Outcome<WorkspaceItem> GetWorkspace(UseCases& uc, const Scope& scope, const std::string& id,
                                         WorkspaceExpansions with);
// Sends the stored workspace with the edit merged in; drops the cached
// copy once the management service accepted it.
std::optional<bll::Error> EditWorkspace(UseCases& uc, const Scope& scope, const std::string& id,
                                        const WorkspaceEditRequest& edit);
std::optional<bll::Error> DeleteWorkspace(UseCases& uc, const Scope& scope, const std::string& id);

}  // namespace bll::ops
