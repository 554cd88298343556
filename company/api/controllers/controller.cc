// The handlers' shared parts and the binding of every area.
#include "company/api/controllers/controller.h"

#include <cstdio>
#include <cstdlib>

#include "company/api/auth_middleware.h"
#include "company/api/controllers/blacklist.h"
#include "company/api/controllers/exports.h"
#include "company/api/controllers/job_reports.h"
#include "company/api/controllers/own_company.h"
#include "company/api/controllers/packages.h"
#include "company/api/controllers/pictures.h"
#include "company/api/controllers/security_groups.h"
#include "company/api/controllers/session.h"
#include "company/api/controllers/traffic.h"
#include "company/api/controllers/transfer_tasks.h"
#include "company/api/controllers/user_lists.h"
#include "company/api/controllers/users.h"
#include "company/api/controllers/workspaces.h"

namespace company::api::controllers {

// Gives handlers the signed-in caller that the token check left in the request, and binds the
// areas to the route table in one place. The two depend on each other through the routing: a
// handler that calls Caller must sit on a route where the check has run.
const domain::models::User& Caller(const platform::http::Request& req) {
  // Key and type must both match what AuthMiddleware stores, a domain::models::User under
  // kUserKey.
  const auto* user = req.ValueAs<domain::models::User>(kUserKey);
  if (user == nullptr) {
    std::fprintf(stderr, "handler of %s called without a signed-in caller\n", req.Path().c_str());
    // A missing caller means a wrongly wired route and not a bad request, so the process stops
    // instead of answering.
    std::abort();
  }
  // A reference to the stored value, not a copy; it must not be kept after the request ends.
  return *user;
}

void BindAll(bll::backend::RouteTable& table, const Deps& deps) {
  // Areas must not share a row, since binding a name a second time aborts.
  BindPictures(table, deps);
  BindOwnCompany(table, deps);
  BindUserLists(table, deps);
  BindWorkspaces(table, deps);
  BindSecurityGroups(table, deps);
  BindJobReports(table, deps);
  BindExports(table, deps);
  BindTraffic(table, deps);
  BindPackages(table, deps);
  BindTransferTasks(table, deps);
  BindUsers(table, deps);
  BindBlacklist(table, deps);
  BindSession(table, deps);
}

}  // namespace company::api::controllers
