// The route table.
#include "company/api/routes.h"

namespace company::api {

// Each row gives a method, a path, a handler name and, for some, a body class; a row without one
// takes the default of RouteRow. The name has to equal the string the controllers pass to Bind or
// BindOpen, such as "GetStatTraffic", since it is what ties a path to its handler. Parameter names
// matter too: GetCaptchaImg reads "id", so renaming ":id" in its path would leave it with nothing
// to read. The single-member workspace routes use ":ws_id" and ":user_id" instead.
const std::vector<RouteRow>& RouteRows() {
  // Built once, on the first call, and C++ makes that initialization thread-safe. Some paths
  // overlap: "/zerin/users/blacklist" also fits "/zerin/users/:id", which stands earlier for both
  // GET and PUT. The table therefore counts on fixed segments winning over parameters; by first
  // match, a blacklist request would reach GetUser or EditUser with the id "blacklist".
  static const std::vector<RouteRow> rows = {
      {"GET", "/captcha", "NewCaptcha"},
      {"POST", "/captcha", "VerifyCaptcha", BodyClass::kSignIn},
      {"GET", "/captcha/image/:id", "GetCaptchaImg"},
      {"POST", "/login", "Login", BodyClass::kSignIn},
      {"POST", "/token_refresh", "TokenRefresh", BodyClass::kSignIn},
      {"POST", "/logout", "Logout", BodyClass::kSignIn},
      {"PUT", "/password", "Password"},
      {"POST", "/pic", "UploadPic", BodyClass::kPicture},
      {"GET", "/zerin/company", "GetCompany"},
      {"PUT", "/zerin/company", "PutCompany"},
      {"GET", "/zerin/company/zones", "GetCompanyZones"},
      {"GET", "/zerin/company/members", "GetCompanyMembers"},
      {"PUT", "/zerin/company/members", "PutCompanyMembers"},
      {"GET", "/zerin/totals", "GetCompanyTotals"},
      {"GET", "/zerin/activities", "GetActivities"},
      {"GET", "/zerin/users", "GetUsers"},
      {"POST", "/zerin/users", "CreateUser"},
      {"GET", "/zerin/users/:id", "GetUser"},
      {"PUT", "/zerin/users/:id", "EditUser"},
      {"PUT", "/zerin/users/:id/password", "EditUserPassword"},
      {"GET", "/zerin/users/blacklist", "GetBlacklist"},
      {"PUT", "/zerin/users/blacklist", "EditBlacklist"},
      {"GET", "/zerin/users/:id/workspaces", "GetUserWorkspaces"},
      {"GET", "/zerin/users/:id/activities", "GetUserActivities"},
      {"GET", "/zerin/workspaces", "GetWorkspaces"},
      {"POST", "/zerin/workspaces", "CreateWorkspace"},
      {"GET", "/zerin/workspaces/:id", "GetWorkspace"},
      {"PUT", "/zerin/workspaces/:id", "EditWorkspace"},
      {"DELETE", "/zerin/workspaces/:id", "DeleteWorkspace"},
      {"GET", "/zerin/workspaces/:id/members", "GetWorkspaceMembers"},
      {"PUT", "/zerin/workspaces/:id/members", "EditWorkspaceMembers"},
      {"GET", "/zerin/workspaces/:ws_id/members/:user_id", "GetWorkspaceMember"},
      {"PUT", "/zerin/workspaces/:ws_id/members/:user_id", "EditWorkspaceMember"},
      {"GET", "/zerin/packages", "GetPackages"},
      {"DELETE", "/zerin/packages", "DeletePackages"},
      {"GET", "/zerin/packages/:id", "GetPackage"},
      {"GET", "/zerin/packages/:id/files", "GetPackageFiles"},
      {"GET", "/zerin/files/:id", "GetFile"},
      {"GET", "/zerin/transfer_tasks", "GetTransferTasks"},
      {"GET", "/zerin/security_groups", "GetSecurityGroups"},
      {"POST", "/zerin/security_groups", "CreateSecurityGroup"},
      {"GET", "/zerin/security_groups/:id", "GetSecurityGroup"},
      {"PUT", "/zerin/security_groups/:id", "EditSecurityGroup"},
      {"DELETE", "/zerin/security_groups/:id", "DeleteSecurityGroup"},
      // The member routes of security groups are singular.
      {"GET", "/zerin/security_group/:id/members", "GetSecurityGroupMembers"},
      {"PUT", "/zerin/security_group/:id/members", "EditSecurityGroupMembers"},
      {"GET", "/zerin/file_jobs", "GetFileJobs"},
      {"POST", "/zerin/file_jobs/export", "ExportFileJobs"},
      {"GET", "/zerin/stat/traffic", "GetStatTraffic"},
      {"GET", "/zerin/package_jobs", "GetPackageJobs"},
      {"POST", "/zerin/package_jobs/export", "ExportPackageJobs"},
      {"GET", "/zerin/export_tasks/:id", "GetExportTask"},
      {"DELETE", "/zerin/export_tasks/:id", "CancelExportTask"},
  };
  // The reference stays valid until the program ends, so callers may keep it without copying the
  // rows.
  return rows;
}

}  // namespace company::api
