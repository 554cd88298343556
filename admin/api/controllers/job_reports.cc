// The job reports: read the query, check the workspace, list the rows
// within the platform's scope and answer them as views.
#include "admin/api/controllers/job_reports.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/report_views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps) {
  namespace handlers = bll::backend::handlers;
  bll::backend::JobReportOptions options;
  options.read_company = true;
  options.default_beg = bll::backend::kNoLowerBound;
  Bind(table, deps, "GetPackageJobs", handlers::GetPackageJobs(deps.domain, deps.now, options, PackageJobRowView));
  options.default_beg = 0;
  Bind(table, deps, "GetFileJobs", handlers::GetFileJobs(deps.domain, deps.now, options, FileJobRowView));
}

}  // namespace admin::api::controllers
