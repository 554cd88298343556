// The handlers' shared parts and the binding of every area.
#include "admin/api/controllers/controller.h"

#include <cstdio>
#include <cstdlib>

#include "admin/api/auth_middleware.h"
#include "admin/api/controllers/administrators.h"
#include "admin/api/controllers/blacklist.h"
#include "admin/api/controllers/companies.h"
#include "admin/api/controllers/exports.h"
#include "admin/api/controllers/job_reports.h"
#include "admin/api/controllers/package_details.h"
#include "admin/api/controllers/packages.h"
#include "admin/api/controllers/pictures.h"
#include "admin/api/controllers/security_groups.h"
#include "admin/api/controllers/sign_in.h"
#include "admin/api/controllers/smtp.h"
#include "admin/api/controllers/system.h"
#include "admin/api/controllers/traffic.h"
#include "admin/api/controllers/transfer_tasks.h"
#include "admin/api/controllers/user_lists.h"
#include "admin/api/controllers/users.h"
#include "admin/api/controllers/workspace_members.h"
#include "admin/api/controllers/workspaces.h"
#include "admin/api/controllers/zones.h"

namespace admin::api::controllers {

// Joins the areas of handlers to the route table and to the token check. BindAll runs each area's
// Bind function once, while Caller serves the bound handlers on each request with the account
// AuthMiddleware stored under kUserKey. The reference it returns points at the request's stored
// value, so it must not be kept beyond the request.
const domain::models::AuthUser& Caller(const platform::http::Request& req) {
  const auto* user = req.ValueAs<domain::models::AuthUser>(kUserKey);
  // The middleware refuses bad tokens before a handler runs, so null here means wrong wiring, such
  // as a handler on an open path calling Caller. The process stops rather than act for nobody.
  if (user == nullptr) {
    std::fprintf(stderr, "handler of %s called without a signed-in administrator\n", req.Path().c_str());
    std::abort();
  }
  return *user;
}

// Rows are bound by name and Bind aborts for an unknown or already bound name, so a clash between
// two areas ends the process here and not at a request. An area missing from this list leaves its
// rows unbound.
void BindAll(bll::backend::RouteTable& table, const Deps& deps) {
  BindAdministrators(table, deps);
  BindPictures(table, deps);
  BindSystem(table, deps);
  BindSmtp(table, deps);
  BindCompanies(table, deps);
  BindUserLists(table, deps);
  BindWorkspaceMembers(table, deps);
  BindWorkspaces(table, deps);
  BindZones(table, deps);
  BindSecurityGroups(table, deps);
  BindJobReports(table, deps);
  BindExports(table, deps);
  BindTraffic(table, deps);
  BindPackages(table, deps);
  BindPackageDetails(table, deps);
  BindTransferTasks(table, deps);
  BindUsers(table, deps);
  BindBlacklist(table, deps);
  BindSignIn(table, deps);
}

}  // namespace admin::api::controllers
