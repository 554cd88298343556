// The handlers both back ends share.
#include "bll/backend/handlers.h"

#include "bll/backend/params.h"
#include "bll/backend/report_requests.h"
#include "bll/backend/security_group_requests.h"
#include "bll/backend/user_requests.h"
#include "bll/backend/workspace_requests.h"
#include "bll/ops/exports.h"
#include "bll/ops/live_tasks.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "domain/models/tables.h"

namespace bll::backend::handlers {

using ops::Scope;
using platform::http::Request;
using Json = nlohmann::ordered_json;
namespace m = domain::models;

namespace {

// {"total", `key`: [view(item)...]}.
template <class T>
Json listOf(int64_t total, const char* key, const std::vector<T>& items, const View<T>& view) {
  // Starts as an explicit array so that no items are sent as [] and not as null. The ordered JSON
  // type keeps "total" ahead of the list.
  Json list = Json::array();
  for (const auto& item : items) list.push_back(view(item));
  return Json{{"total", total}, {key, std::move(list)}};
}

// Shared by the workspace list and the single workspace, so both understand the same four
// switches.
ops::WorkspaceExpansions expansions(const Request& req) {
  ops::WorkspaceExpansions with;
  with.creater = GetBoolean(req.Query("with_creater"));
  with.zone = GetBoolean(req.Query("with_zone"));
  with.stat = GetBoolean(req.Query("with_stat"));
  with.company = GetBoolean(req.Query("with_company"));
  return with;
}

// Q selects the query the parameters are turned into and must be the one that start accepts. The
// profile is kept as a pointer and read at each request, so it has to outlive the handler.
template <class Q, class Start>
Handler startExport(std::function<int64_t()> now, const BackendProfile* profile, Start start) {
  return [now = std::move(now), profile, start](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    // The clock is called for each request; a time taken when the handler is made would stay fixed
    // for as long as the program runs.
    auto params = ReadJobExportRequest(req, now());
    if (!params.ok()) return params.error();
    const auto& p = params.value();
    return Reply::Of(start(uc.ExportUC, scope, profile->report_path, p.template Query<Q>(), p.time_offset),
                     [](const std::string& id) {
                       return Json{{"export_task_id", id}};
                     });
  };
}

// The report's query, with its workspace checked within the scope.
template <class Q>
bll::Outcome<Q> reportQuery(Domain* d, const Scope& scope, const Request& req, int64_t now,
                            const JobReportOptions& options) {
  auto params = ReadJobReportRequest(req, now, options);
  if (!params.ok()) return params.error();
  const auto& p = params.value();
  // An empty workspace id skips the check and names no workspace. The callers still pass the scope
  // on to the report operation itself.
  if (!p.workspace_id.empty()) {
    if (auto e = ops::CheckReportWorkspace(d->workspaces, scope, p.workspace_id)) return *e;
  }
  return p.template Query<Q>();
}

}  // namespace

// The view is moved into the handler and the inner lambda only refers to it, so no copy is made
// per request. The explicit Reply return type lets the error and the page be returned from the
// same lambda.
Handler GetUsers(View<ops::ListedUser> user) {
  return [user = std::move(user)](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto r = ReadUserListRequest(req);
    if (!r.ok()) return r.error();
    return Reply::Of(ops::ListUsers(uc, scope, r.value()),
                     [&user](const ops::UserPage& page) { return listOf(page.total, "users", page.users, user); });
  };
}

Handler CreateUser(View<ops::ListedUser> user) {
  return [user = std::move(user)](UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::CreateUser(uc, scope, ReadCreateUserRequest(req)), [&user](const domain::models::User& u) {
      // Wraps the new user as a ListedUser with its optional part empty, so that the one view
      // serves the list, the creation and the single user alike.
      return user(ops::ListedUser{u, std::nullopt});
    });
  };
}

Handler GetUser(View<ops::ListedUser> user, bool read_with_online) {
  return [user = std::move(user), read_with_online](UseCases& uc, const Scope& scope, Request& req) {
    // When read_with_online is false the query parameter is not even looked at, and a client that
    // sends it gets the plain answer.
    const bool with_online = read_with_online && GetBoolean(req.Query("with_online"));
    return Reply::Of(ops::GetUser(uc, scope, req.Param("id"), with_online), user);
  };
}

Handler EditUser() {
  return [](UseCases& uc, const Scope& scope, Request& req) {
    // The reader's result goes straight to the operation with no check here, unlike in GetUsers,
    // which answers a refused request itself.
    return Reply(ops::EditUser(uc, scope, req.Param("id"), ReadEditUserRequest(req)));
  };
}

Handler EditUserPassword() {
  return [](UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::EditUserPassword(uc, scope, req.Param("id"), ReadPasswordRequest(req)));
  };
}

// The view is passed by value, so the three handlers that use it each own a copy and do not depend
// on this call's argument.
void BindUsers(const Binder& bind, View<ops::ListedUser> user, bool read_with_online) {
  bind("GetUsers", GetUsers(user));
  bind("CreateUser", CreateUser(user));
  bind("GetUser", GetUser(user, read_with_online));
  bind("EditUser", EditUser());
  bind("EditUserPassword", EditUserPassword());
}

Handler GetUserWorkspaces(View<domain::models::UserWorkspace> membership) {
  return [view = std::move(membership)](UseCases& uc, const Scope& scope, Request& req) {
    auto ask = ReadUserWorkspacesRequest(req);
    // The user comes from the path and the rest of the request from the reader; the operation gets
    // both along with the scope.
    return Reply::Of(ops::ListUserWorkspaces(uc, scope, req.Param("id"), ask),
                     [&view](const ops::UserWorkspaceList& l) { return listOf(l.total, "workspaces", l.items, view); });
  };
}

Handler GetUserActivities(View<domain::models::OperationLog> activity) {
  return [view = std::move(activity)](UseCases& uc, const Scope& scope, Request& req) {
    auto ask = ReadUserActivitiesRequest(req);
    // Rows are sent in the order the operation returns them, with its total beside them, which
    // need not equal the number of rows.
    return Reply::Of(ops::ListUserActivities(uc, scope, req.Param("id"), ask),
                     [&view](const ops::ActivityList& l) { return listOf(l.total, "activities", l.rows, view); });
  };
}

Handler GetBlacklist(View<domain::models::Blacklist> entry) {
  return [view = std::move(entry)](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto r = ReadBlacklistListRequest(req);
    if (!r.ok()) return r.error();
    return Reply::Of(ops::ListBlacklist(uc, scope, r.value()), [&view](const ops::BlacklistPage& page) {
      // The entries go out under "users", although the view is given blacklist records.
      return listOf(page.total, "users", page.entries, view);
    });
  };
}

Handler EditBlacklist(std::function<int64_t()> now) {
  return [now = std::move(now)](UseCases& uc, const Scope& scope, Request& req) {
    // The time is taken at the moment of the edit and handed in, so the operation needs no clock
    // of its own.
    return Reply(ops::EditBlacklist(uc, scope, ReadBlacklistEditRequest(req), now()));
  };
}

Handler GetWorkspaces(View<ops::WorkspaceItem> workspace, bool read_company) {
  return [view = std::move(workspace), read_company](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto paging = GetPagination(req);
    // The paging error is sent as it stands, while GetWorkspaceMembers first passes it through a
    // function of its caller.
    if (paging.error) return *paging.error;
    ops::WorkspaceListRequest args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    // With read_company false a "company" parameter is ignored without an error and company_id
    // keeps its default.
    if (read_company) args.company_id = req.Query("company");
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    // An absent "order_by" reads as empty and goes on unchecked, which leaves the order to the
    // operation.
    if (!args.order_by.empty()) {
      if (auto e = CheckSortKey(args.order_by)) return *e;
    }
    args.with = expansions(req);
    return Reply::Of(ops::ListWorkspaces(uc, scope, args), [&view](const ops::WorkspaceList& list) {
      return listOf(list.total, "workspaces", list.items, view);
    });
  };
}

Handler GetWorkspace(View<ops::WorkspaceItem> workspace) {
  return [view = std::move(workspace)](UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::GetWorkspace(uc, scope, req.Param("id"), expansions(req)), view);
  };
}

Handler CreateWorkspace() {
  return [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto creation = ReadWorkspaceCreateRequest(req);
    if (!creation.ok()) return creation.error();
    // Moves the request out of the outcome, which is allowed only after the ok() check above;
    // creation must not be used afterwards.
    return ops::CreateWorkspace(uc, scope, std::move(creation).value());
  };
}

Handler EditWorkspace() {
  return [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto edit = ReadWorkspaceEditRequest(req);
    // A refused body is answered before the operation sees the workspace id, so a bad body sent
    // for an unknown workspace gets the body's error.
    if (!edit.ok()) return edit.error();
    return ops::EditWorkspace(uc, scope, req.Param("id"), edit.value());
  };
}

Handler DeleteWorkspace() {
  return [](UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::DeleteWorkspace(uc, scope, req.Param("id")));
  };
}

// Only the creation is bound under a name the caller chooses; the other four names are fixed.
// read_company affects the list alone, not the single workspace.
void BindWorkspaces(const Binder& bind, View<ops::WorkspaceItem> workspace, bool read_company,
                    const char* create_name) {
  bind("GetWorkspaces", GetWorkspaces(workspace, read_company));
  bind(create_name, CreateWorkspace());
  bind("GetWorkspace", GetWorkspace(workspace));
  bind("EditWorkspace", EditWorkspace());
  bind("DeleteWorkspace", DeleteWorkspace());
}

Handler GetWorkspaceMembers(View<domain::models::UserWorkspace> member,
                            std::function<bll::Error(const bll::Error&)> paging_error) {
  return [view = std::move(member), paging_error = std::move(paging_error)](UseCases& uc, const Scope& scope,
                                                                            Request& req) -> Reply {
    auto paging = GetPagination(req);
    // paging_error turns the paging's error into the form the caller wants to send, so it must
    // hold a callable function.
    if (paging.error) return paging_error(*paging.error);
    ops::MemberListRequest args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    return Reply::Of(ops::ListMembers(uc, scope, req.Param("id"), args), [&view](const ops::MemberList& list) {
      // Built by hand because "members" comes before "total" here; listOf would put the total
      // first, and the ordered JSON type makes that visible in the answer.
      Json members = Json::array();
      for (const auto& m : list.members) members.push_back(view(m));
      return Json{{"members", std::move(members)}, {"total", list.total}};
    });
  };
}

Handler GetWorkspaceMember(View<domain::models::UserWorkspace> member) {
  return [view = std::move(member)](UseCases& uc, const Scope& scope, Request& req) {
    // This route names its path parts "ws_id" and "user_id", while the handlers on a whole
    // workspace read "id". The route's pattern must use the same names.
    return Reply::Of(ops::GetMember(uc, scope, req.Param("ws_id"), req.Param("user_id")), view);
  };
}

Handler EditWorkspaceMembers() {
  return [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    // The whole change is read before the operation starts, so a refused body changes no member.
    auto change = ReadMembersChangeRequest(req);
    if (!change.ok()) return change.error();
    return ops::EditMembers(uc, scope, req.Param("id"), change.value());
  };
}

Handler EditWorkspaceMember() {
  return [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto edit = ReadMemberEditRequest(req);
    if (!edit.ok()) return edit.error();
    // Both ids come from the path; the body supplies only the edit.
    return ops::EditMember(uc, scope, req.Param("ws_id"), req.Param("user_id"), edit.value());
  };
}

Handler ExportPackageJobs(std::function<int64_t()> now, const BackendProfile* profile) {
  // The query type and the start function belong together and have to be changed as a pair.
  return startExport<domain::repos::PackageJobQuery>(std::move(now), profile, ops::StartPackageJobsExport);
}

Handler ExportFileJobs(std::function<int64_t()> now, const BackendProfile* profile) {
  return startExport<domain::repos::FileJobQuery>(std::move(now), profile, ops::StartFileJobsExport);
}

Handler GetExportTask() {
  return [](UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::PollExport(uc.ExportUC, scope, req.Param("id")),
                     [](const domain::models::ExportState& s) { return Json(s); });
  };
}

Handler CancelExportTask() {
  return [](UseCases& uc, const Scope& scope, Request& req) {
    // Gets the scope as the polling does, so the operation can judge whose export the id names.
    return Reply(ops::CancelExport(uc.ExportUC, scope, req.Param("id")));
  };
}

Handler GetPackages(View<ops::PackageItem> package, SortKeyRule rule, bool with_company) {
  return [view = std::move(package), rule, with_company](UseCases& uc, const Scope& scope, Request& req) {
    // The sort key rule and with_company were fixed when the handler was made and only steer the
    // reader; the client cannot change them.
    auto ask = ReadPackageListRequest(req, rule, with_company);
    return Reply::Of(ops::ListPackages(scope, uc, ask), [&view](const ops::Page<ops::PackageItem>& page) {
      return listOf(page.total, "packages", page.items, view);
    });
  };
}

Handler GetPackage(View<ops::PackageItem> package) {
  return [view = std::move(package)](UseCases& uc, const Scope& scope, Request& req) {
    // The view is passed on directly, as it already takes a single item; the lists need a lambda
    // to wrap theirs in listOf.
    return Reply::Of(ops::GetPackage(scope, uc, ReadPackageRequest(req)), view);
  };
}

Handler DeletePackages() {
  return [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto ids = BindStringList(req);
    if (!ids.ok()) return ids.error();
    return ops::DeletePackages(scope, uc, ids.value());
  };
}

Handler GetPackageFiles(View<ops::FileItem> file, SortKeyRule rule) {
  return [view = std::move(file), rule](UseCases& uc, const Scope& scope, Request& req) {
    // The reader takes the package and the paging from the request in one step, so this handler
    // has no refusal of its own.
    auto ask = ReadPackageFilesRequest(req, rule);
    return Reply::Of(ops::GetPackageFiles(scope, uc, ask), [&view](const ops::Page<ops::FileItem>& page) {
      return listOf(page.total, "files", page.items, view);
    });
  };
}

Handler GetFile(View<ops::FileItem> file) {
  return [view = std::move(file)](UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::GetFile(scope, uc, ReadFileRequest(req)), view);
  };
}

Handler GetTransferTasks(View<ops::TaskItem> task) {
  return [view = std::move(task)](UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(
        ops::ListLiveTasks(scope, uc, ReadLiveTasksRequest(req)),
        [&view](const ops::Page<ops::TaskItem>& page) { return listOf(page.total, "tasks", page.items, view); });
  };
}

Handler GetPackageJobs(Domain* d, std::function<int64_t()> now, JobReportOptions options, View<PackageJobRow> row) {
  // Copies the clock, the options and the view, but of the domain only the pointer, so the Domain
  // must outlive the handler. The use cases go unnamed because the report reads the repositories
  // of d->Jobs().
  return [=](UseCases&, const Scope& scope, Request& req) -> Reply {
    auto q = reportQuery<domain::repos::PackageJobQuery>(d, scope, req, now(), options);
    if (!q.ok()) return q.error();
    return Reply::Of(ops::ListPackageJobs(d->Jobs(), scope, q.value()),
                     [&row](const ops::PackageJobReport& r) { return listOf(r.total, "package_jobs", r.rows, row); });
  };
}

Handler GetFileJobs(Domain* d, std::function<int64_t()> now, JobReportOptions options, View<FileJobRow> row) {
  return [=](UseCases&, const Scope& scope, Request& req) -> Reply {
    // Differs from the package report only in the query type; the workspace check in reportQuery
    // is the same for both.
    auto q = reportQuery<domain::repos::FileJobQuery>(d, scope, req, now(), options);
    if (!q.ok()) return q.error();
    return Reply::Of(ops::ListFileJobs(d->Jobs(), scope, q.value()),
                     [&row](const ops::FileJobReport& r) { return listOf(r.total, "file_jobs", r.rows, row); });
  };
}

void BindSecurityGroups(const Binder& bind, SecurityGroupViews views, const char* create_name) {
  using m::SecurityGroup;
  // Looks up the group named by the path within the caller's scope. The deletion and both member
  // operations below are not given the scope, so this lookup is what ties them to it and must come
  // first.
  auto find = [](UseCases& uc, const Scope& scope, const Request& req, bool with_details) {
    return ops::FindSecurityGroup(uc, scope, req.Param("id"), with_details);
  };
  // One shared set of views for the handlers that need it; it lives as long as the last of them.
  auto v = std::make_shared<SecurityGroupViews>(std::move(views));
  bind("GetSecurityGroups", [v](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto q = ReadSecurityGroupListRequest(req, v->lists);
    if (!q.ok()) return q.error();
    return Reply::Of(ops::ListSecurityGroups(uc, scope, q.value()),
                     [&v](const domain::repos::ListResult<SecurityGroup>& l) {
                       return listOf(l.total, "security_groups", l.rows, v->group);
                     });
  });
  bind(create_name, [](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto in = ReadSecurityGroupRequest(req);
    if (!in.ok()) return in.error();
    auto made = ops::CreateSecurityGroup(uc, scope, in.value());
    if (!made.ok()) return made.error();
    // The created group is dropped and a success carries no body, so a client has to list the
    // groups to learn of the new one.
    return Reply();
  });
  bind("GetSecurityGroup", [v, find](UseCases& uc, const Scope& scope, Request& req) {
    // The only lookup that lets the client ask for details, through "with_detail"; the others pass
    // false because they need just the group.
    return Reply::Of(find(uc, scope, req, GetBoolean(req.Query("with_detail"))), v->group);
  });
  bind("EditSecurityGroup", [find](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    // The lookup precedes the body, so a group that is not found is reported even when the body is
    // bad as well.
    auto g = find(uc, scope, req, false);
    if (!g.ok()) return g.error();
    auto in = ReadSecurityGroupRequest(req);
    if (!in.ok()) return in.error();
    // The group is moved into the operation; g must not be read after this.
    return ops::EditSecurityGroup(uc, scope, std::move(g.value()), in.value());
  });
  bind("DeleteSecurityGroup", [find](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto g = find(uc, scope, req, false);
    if (!g.ok()) return g.error();
    // Hands over the group found above and not the id, so the operation need not look it up again.
    return ops::DeleteSecurityGroup(uc, g.value());
  });
  bind("GetSecurityGroupMembers", [v, find](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto g = find(uc, scope, req, false);
    if (!g.ok()) return g.error();
    auto q = ReadSecurityGroupMemberListRequest(req, v->lists);
    if (!q.ok()) return q.error();
    const auto& group = g.value();
    return Reply::Of(ops::ListSecurityGroupMembers(uc, group, q.value()),
                     [&](const domain::repos::ListResult<m::User>& l) {
                       Json members = Json::array();
                       // The member view takes the group beside the user, which is why listOf,
                       // whose views take one item, cannot build this list.
                       for (const auto& u : l.rows) members.push_back(v->member(u, group));
                       return Json{{"total", l.total}, {"members", std::move(members)}};
                     });
  });
  bind("EditSecurityGroupMembers", [find](UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto g = find(uc, scope, req, false);
    if (!g.ok()) return g.error();
    // Read only once the group is known to exist within the scope; a refused body leaves the
    // membership as it was.
    auto in = ReadSecurityGroupMembersRequest(req);
    if (!in.ok()) return in.error();
    return ops::EditSecurityGroupMembers(uc, g.value(), in.value());
  });
}

}  // namespace bll::backend::handlers
