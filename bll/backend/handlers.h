// The handlers both back ends bind alike: they read the request with the
// readers of this folder, run the operation with the scope Bind gives and
// answer the back end's own views, which the back end passes in. A back
// end's controller file binds each to its row.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "bll/backend/domain.h"
#include "bll/backend/package_requests.h"
#include "bll/backend/profile.h"
#include "bll/backend/reply.h"
#include "bll/backend/report_requests.h"
#include "bll/backend/security_group_requests.h"
#include "bll/ops/blacklist.h"
#include "bll/ops/items.h"
#include "bll/ops/job_reports.h"
#include "bll/ops/members.h"
#include "bll/ops/scope.h"
#include "bll/ops/security_groups.h"
#include "bll/ops/user_lists.h"
#include "bll/ops/users.h"
#include "bll/ops/workspaces.h"
#include "bll/use_case_registry.h"
#include "platform/http/request.h"

namespace bll::backend::handlers {

// The one handler shape of both back ends.
using Handler = std::function<Reply(UseCases&, const ops::Scope&, platform::http::Request&)>;
// A back end's Bind of one row of its table.
using Binder = std::function<void(const char* name, Handler)>;
template <class T>
using View = std::function<nlohmann::ordered_json(const T&)>;

// Users: {"total", "users"}; the created user; one user ("with_online"
// read only where `read_with_online`); the edits answer an empty 200.
Handler GetUsers(View<ops::ListedUser> user);
Handler CreateUser(View<ops::ListedUser> user);
Handler GetUser(View<ops::ListedUser> user, bool read_with_online);
Handler EditUser();
Handler EditUserPassword();

// Binds GetUsers, CreateUser, GetUser, EditUser and EditUserPassword.
void BindUsers(const Binder& bind, View<ops::ListedUser> user, bool read_with_online);

// A user's lists: {"total", "workspaces"} and {"total", "activities"}.
Handler GetUserWorkspaces(View<domain::models::UserWorkspace> membership);
Handler GetUserActivities(View<domain::models::OperationLog> activity);

// The blacklist: {"total", "users"}; the edit at `now`.
Handler GetBlacklist(View<domain::models::Blacklist> entry);
Handler EditBlacklist(std::function<int64_t()> now);

// Workspaces: {"total", "workspaces"} ("company" read where
// `read_company`), one workspace, and the changes.
Handler GetWorkspaces(View<ops::WorkspaceItem> workspace, bool read_company);
Handler GetWorkspace(View<ops::WorkspaceItem> workspace);
Handler CreateWorkspace();
Handler EditWorkspace();
Handler DeleteWorkspace();

// Binds GetWorkspaces, the creation as `create_name`, GetWorkspace,
// EditWorkspace and DeleteWorkspace.
void BindWorkspaces(const Binder& bind, View<ops::WorkspaceItem> workspace, bool read_company, const char* create_name);

// Members: {"members", "total"}, one member, and the changes. A paging
// error is answered as `paging_error` makes it of the paging error.
Handler GetWorkspaceMembers(View<domain::models::UserWorkspace> member,
                            std::function<bll::Error(const bll::Error&)> paging_error);
Handler GetWorkspaceMember(View<domain::models::UserWorkspace> member);
Handler EditWorkspaceMembers();
Handler EditWorkspaceMember();

// Exports of the job reports into the profile's report directory (body
// times relative to `now`): {"export_task_id"}; the poll answers the
// progress record.
Handler ExportPackageJobs(std::function<int64_t()> now, const BackendProfile* profile);
Handler ExportFileJobs(std::function<int64_t()> now, const BackendProfile* profile);
Handler GetExportTask();
Handler CancelExportTask();

// The job reports: the query read with `options` at `now`, its workspace
// checked within the scope, {"total", "package_jobs" | "file_jobs"} of the
// rows of the scope. The domain is reached at call time only.
Handler GetPackageJobs(Domain* d, std::function<int64_t()> now, JobReportOptions options, View<PackageJobRow> row);
Handler GetFileJobs(Domain* d, std::function<int64_t()> now, JobReportOptions options, View<FileJobRow> row);

// Packages, files and live tasks: pages {"total", "packages" | "files" |
// "tasks"} and single views; a sort key that is not a plain column is
// handled by `rule`, and "with_company" read where `with_company`.
Handler GetPackages(View<ops::PackageItem> package, SortKeyRule rule, bool with_company);
Handler GetPackage(View<ops::PackageItem> package);
Handler DeletePackages();
Handler GetPackageFiles(View<ops::FileItem> file, SortKeyRule rule);
Handler GetFile(View<ops::FileItem> file);
Handler GetTransferTasks(View<ops::TaskItem> task);

// Security groups. `read_list` reads a list's paging, sort key (of the
// table named) and filters into its query, or refuses; a group of
// another scope answers as a missing one. Binds GetSecurityGroups, the
// creation as `create_name`, GetSecurityGroup, EditSecurityGroup,
// DeleteSecurityGroup, GetSecurityGroupMembers and EditSecurityGroupMembers.
struct SecurityGroupViews {
  View<domain::models::SecurityGroup> group;
  std::function<nlohmann::ordered_json(const domain::models::User&, const domain::models::SecurityGroup&)> member;
  GroupListReader lists = GroupListReader::kPlatform;  // how the two lists' queries are read
};
void BindSecurityGroups(const Binder& bind, SecurityGroupViews views, const char* create_name);

}  // namespace bll::backend::handlers
