// The job reports: read the query, check the workspace, list the rows
// within the platform's scope and answer them as views.
#include "admin/api/controllers/job_reports.h"

#include "admin/api/controllers/report_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/job_reports.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;

// The query, or the answer already given.
std::optional<bll::backend::JobReportParams> readQuery(const Deps& deps, const Request& req, Response& res,
                                                       int64_t default_beg) {
  bll::backend::JobReportOptions options;
  options.read_company = true;
  options.default_beg = default_beg;
  auto params = bll::backend::ReadJobReportParams(req, deps.now(), options);
  if (auto* e = std::get_if<bll::Error>(&params)) {
    bll::backend::AnswerError(res, *e);
    return std::nullopt;
  }
  auto& p = std::get<bll::backend::JobReportParams>(params);
  if (!p.workspace_id.empty()) {
    if (auto e = bll::ops::CheckReportWorkspace(deps.domain->workspaces, bll::ops::PlatformScope(""), p.workspace_id)) {
      bll::backend::AnswerError(res, *e);
      return std::nullopt;
    }
  }
  return std::move(p);
}

}  // namespace

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetPackageJobs", [deps](Request& req, Response& res) {
    auto params = readQuery(deps, req, res, bll::backend::kNoLowerBound);
    if (!params) return;
    auto report = bll::ops::ListPackageJobs(deps.domain->Jobs(), bll::ops::PlatformScope(""),
                                            params->Query<domain::repos::PackageJobQuery>());
    if (auto* e = std::get_if<bll::Error>(&report)) return bll::backend::AnswerError(res, *e);
    const auto& r = std::get<bll::ops::PackageJobReport>(report);
    msg::Json rows = msg::Json::array();
    for (const auto& row : r.rows) rows.push_back(PackageJobRowView(row));
    bll::backend::AnswerJson(res, 200, msg::Json{{"total", r.total}, {"package_jobs", std::move(rows)}});
  });
  table.BindOrDie("GetFileJobs", [deps](Request& req, Response& res) {
    auto params = readQuery(deps, req, res, 0);
    if (!params) return;
    auto report = bll::ops::ListFileJobs(deps.domain->Jobs(), bll::ops::PlatformScope(""),
                                         params->Query<domain::repos::FileJobQuery>());
    if (auto* e = std::get_if<bll::Error>(&report)) return bll::backend::AnswerError(res, *e);
    const auto& r = std::get<bll::ops::FileJobReport>(report);
    msg::Json rows = msg::Json::array();
    for (const auto& row : r.rows) rows.push_back(FileJobRowView(row));
    bll::backend::AnswerJson(res, 200, msg::Json{{"total", r.total}, {"file_jobs", std::move(rows)}});
  });
}

}  // namespace admin::api::controllers
