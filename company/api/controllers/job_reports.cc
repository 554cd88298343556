// The company's job reports: the rank check, the query, the workspace of
// the caller's company, the rows of the caller's company as views.
#include "company/api/controllers/job_reports.h"

#include "bll/backend/handlers.h"
#include "bll/views/report_views.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

namespace m = domain::models;
using platform::http::Request;

// A user view with "create_at" and "update_at" 0; only those two for a
// user that does not exist.
msg::Json userOf(const std::optional<m::User>& user) {
  if (!user) return msg::Json{{"create_at", 0}, {"update_at", 0}};
  msg::User v = *msg::NewUser(&*user);
  v.create_at = 0;
  v.update_at = 0;
  return v;
}

msg::Json packageRow(const bll::PackageJobRow& row) {
  msg::PackageJobV2 v = *msg::NewPackageJobV2(&row.job);
  if (row.package) v.base.package = bll::views::ReportPackage(*row.package);
  v.base.average_speed = row.figures.average_speed;
  v.base.ip_addrs = row.figures.ip_addrs;
  v.base.sender = row.sender;
  v.base.recipients = row.recipients;
  // The workspace is read last: a row whose tasks or package jobs could
  // not be read has none.
  if (!row.tasks_error && !row.jobs_error && row.workspace) v.workspace = msg::NewWorkspace(&*row.workspace);
  msg::Json j = v;
  if (row.user_read) j["user"] = userOf(row.user);
  return j;
}

msg::Json fileRow(const bll::FileJobRow& row) {
  msg::FileJobV2 v = msg::NewFileJobV2(row.job);
  v.ip_addrs = row.figures.ip_addrs;
  v.average_speed = row.figures.average_speed;
  std::optional<msg::Workspace> workspace;
  if (row.Joined()) {
    v.package = bll::views::ReportPackage(*row.package);
    v.sender = row.sender;
    v.recipients = row.recipients;
    if (row.file) v.file = bll::views::ReportFile(*row.file);
    if (row.workspace) workspace = msg::NewWorkspace(&*row.workspace);
  }
  msg::Json j = v;
  j["workspace"] = workspace ? msg::Json(*workspace) : msg::Json(nullptr);
  if (row.Joined() && row.user) j["user"] = userOf(row.user);
  return j;
}

}  // namespace

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps) {
  namespace handlers = bll::backend::handlers;
  // A sort key that fails its check is not used; only the file-job report
  // reads one.
  bll::backend::JobReportOptions options;
  options.drop_bad_order = true;
  options.default_beg = bll::backend::kNoLowerBound;
  options.read_order = false;
  Bind(table, deps, "GetPackageJobs", handlers::GetPackageJobs(deps.domain, deps.now, options, packageRow));
  options.read_order = true;
  Bind(table, deps, "GetFileJobs", handlers::GetFileJobs(deps.domain, deps.now, options, fileRow));
}

}  // namespace company::api::controllers
