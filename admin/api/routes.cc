// The route table.
#include "admin/api/routes.h"

namespace admin::api {

// Holds the platform's routes as data and turns a bound table into a setup step for the server. A
// row ties a method and path to a handler name, and the controllers bind their functions under
// that same name, so a rename must be made in both places. The usual order is to make a table over
// these rows, bind the handlers, then pass the table to ZerinAdminRoutes, whose result registers
// everything on the route group.
const std::vector<RouteRow>& AdminRouteRows() {
  // Built once, on the first call. Rows without a fourth value take RouteRow's default body class.
  // The names after ":" are part of the contract with the handlers: GetNode reads "zone_id" and
  // "node_id", so renaming either in the path alone would break its lookup.
  // "/zerin/users/blacklist" also fits "/zerin/users/:id", so these rows rely on the router
  // preferring the literal segment.
  static const std::vector<RouteRow> rows = {
      {"GET", "/information", "GetInformation"},
      {"POST", "/superuser", "CreateSuperUser", BodyClass::kSignIn},
      {"GET", "/captcha", "GetCaptcha"},
      {"POST", "/captcha", "VerifyCaptcha", BodyClass::kSignIn},
      {"GET", "/captcha/image/:id", "GetCaptchaImg"},
      {"POST", "/login", "Login", BodyClass::kSignIn},
      {"POST", "/token_refresh", "TokenRefresh", BodyClass::kSignIn},
      {"POST", "/logout", "Logout", BodyClass::kSignIn},
      {"GET", "/administrators", "Administrators"},
      {"POST", "/administrators", "CreateAdministrators"},
      {"PUT", "/administrators/:id", "EditAdministrators"},
      {"DELETE", "/administrators/:id", "DeleteAdministrators"},
      {"PUT", "/password", "Password"},
      {"PUT", "/password/:id", "EditPassword"},
      {"POST", "/pic", "UploadPic", BodyClass::kPicture},
      {"GET", "/notification_record", "GetNotificationRecord"},
      {"GET", "/zerin/server_config", "GetServerConfig"},
      {"PUT", "/zerin/server_config", "EditServerConfig"},
      {"GET", "/zerin/totals", "GetTotals"},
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
      {"POST", "/zerin/workspaces", "CreateWorkspaces"},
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
      {"GET", "/zerin/zones", "GetZones"},
      {"POST", "/zerin/zones", "CreateZones"},
      {"GET", "/zerin/zones/:id", "GetZone"},
      {"PUT", "/zerin/zones/:id", "EditZone"},
      {"DELETE", "/zerin/zones/:id", "DeleteZone"},
      {"GET", "/zerin/zones/:zone_id/nodes/:node_id", "GetNode"},
      {"PUT", "/zerin/zones/:zone_id/nodes/:node_id", "EditNode"},
      {"GET", "/zerin/security_groups", "GetSecurityGroups"},
      {"POST", "/zerin/security_groups", "CreateSecurityGroups"},
      {"GET", "/zerin/security_groups/:id", "GetSecurityGroup"},
      {"PUT", "/zerin/security_groups/:id", "EditSecurityGroup"},
      {"DELETE", "/zerin/security_groups/:id", "DeleteSecurityGroup"},
      {"GET", "/zerin/security_groups/:id/members", "GetSecurityGroupMembers"},
      {"PUT", "/zerin/security_groups/:id/members", "EditSecurityGroupMembers"},
      {"GET", "/zerin/smtpserver", "GetSmtpserver"},
      {"PUT", "/zerin/smtpserver", "EditSmtpserver"},
      {"GET", "/zerin/file_jobs", "GetFileJobs"},
      {"POST", "/zerin/file_jobs/export", "ExportFileJobs"},
      {"GET", "/zerin/stat/traffic", "GetStatTraffic"},
      {"GET", "/zerin/package_jobs", "GetPackageJobs"},
      {"POST", "/zerin/package_jobs/export", "ExportPackageJobs"},
      {"GET", "/zerin/export_tasks/:id", "GetExportTasks"},
      {"DELETE", "/zerin/export_tasks/:id", "CancelExportTasks"},
      {"GET", "/zerin/companies", "GetCompanies"},
      {"POST", "/zerin/companies", "CreateCompanies"},
      {"GET", "/zerin/companies/:id", "GetCompany"},
      {"PUT", "/zerin/companies/:id", "EditCompany"},
      {"DELETE", "/zerin/companies/:id", "DeleteCompany"},
      {"GET", "/zerin/delete_tasks/:id", "GetDeleteTasks"},
  };
  // The reference stays valid until the program ends, because rows is static; callers can read it
  // but not change it.
  return rows;
}

// Takes the table by value, so the result has its own copy or the one moved in. Bind the handlers
// before this call: binding to the caller's table afterwards does not add to what was passed.
RouteSetup ZerinAdminRoutes(RouteTable table, std::string static_dir) {
  // The closure owns both values, since it runs after the parameters are gone. It is not mutable,
  // so it only reads them when called.
  return [table = std::move(table), static_dir = std::move(static_dir)](platform::http::RouteGroup& v1) {
    // Paths are relative to the group: under "/admin/api/v1", the row "/login" is served at
    // "/admin/api/v1/login".
    table.Register(v1);
    // Behind the token check like every route; nothing outside the
    // directory is ever served.
    v1.Static("/static", static_dir);
  };
}

}  // namespace admin::api
