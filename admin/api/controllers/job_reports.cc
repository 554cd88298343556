// The job reports: read the query, check the workspace, list the rows
// within the platform's scope and answer them as views.
#include "admin/api/controllers/job_reports.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/report_views.h"
#include "bll/backend/report_requests.h"
#include "bll/ops/job_reports.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using Scope = bll::ops::Scope;

// The query, with its workspace checked.
std::variant<bll::backend::JobReportRequest, bll::Error> readQuery(const Deps& deps, const Scope& scope,
                                                                   const Request& req, int64_t default_beg) {
  bll::backend::JobReportOptions options;
  options.read_company = true;
  options.default_beg = default_beg;
  auto params = bll::backend::ReadJobReportRequest(req, deps.now(), options);
  if (auto* e = std::get_if<bll::Error>(&params)) return *e;
  auto& p = std::get<bll::backend::JobReportRequest>(params);
  if (!p.workspace_id.empty()) {
    if (auto e = bll::ops::CheckReportWorkspace(deps.domain->workspaces, scope, p.workspace_id)) return *e;
  }
  return std::move(p);
}

}  // namespace

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackageJobs", [deps](bll::UseCases&, const Scope& scope, Request& req) -> Reply {
    auto q = readQuery(deps, scope, req, bll::backend::kNoLowerBound);
    if (auto* e = std::get_if<bll::Error>(&q)) return *e;
    auto query = std::get<bll::backend::JobReportRequest>(q).Query<domain::repos::PackageJobQuery>();
    return Reply::Of(bll::ops::ListPackageJobs(deps.domain->Jobs(), scope, query),
                     [](const bll::ops::PackageJobReport& r) {
                       msg::Json rows = msg::Json::array();
                       for (const auto& row : r.rows) rows.push_back(PackageJobRowView(row));
                       return msg::Json{{"total", r.total}, {"package_jobs", std::move(rows)}};
                     });
  });
  Bind(table, deps, "GetFileJobs", [deps](bll::UseCases&, const Scope& scope, Request& req) -> Reply {
    auto q = readQuery(deps, scope, req, 0);
    if (auto* e = std::get_if<bll::Error>(&q)) return *e;
    auto query = std::get<bll::backend::JobReportRequest>(q).Query<domain::repos::FileJobQuery>();
    return Reply::Of(bll::ops::ListFileJobs(deps.domain->Jobs(), scope, query), [](const bll::ops::FileJobReport& r) {
      msg::Json rows = msg::Json::array();
      for (const auto& row : r.rows) rows.push_back(FileJobRowView(row));
      return msg::Json{{"total", r.total}, {"file_jobs", std::move(rows)}};
    });
  });
}

}  // namespace admin::api::controllers
