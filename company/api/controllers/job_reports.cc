// The company's job reports: the rank check, the query, the workspace of
// the caller's company, the rows of the caller's company as views.
#include "company/api/controllers/job_reports.h"

#include "admin/api/msg/report_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/job_reports.h"
#include "company/api/controllers/report_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

namespace m = domain::models;
using platform::http::Request;
using platform::http::Response;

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
  if (row.package) v.base.package = admin::msg::ReportPackage(*row.package);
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
    v.package = admin::msg::ReportPackage(*row.package);
    v.sender = row.sender;
    v.recipients = row.recipients;
    if (row.file) v.file = admin::msg::ReportFile(*row.file);
    if (row.workspace) workspace = msg::NewWorkspace(&*row.workspace);
  }
  msg::Json j = v;
  j["workspace"] = workspace ? msg::Json(*workspace) : msg::Json(nullptr);
  if (row.Joined() && row.user) j["user"] = userOf(row.user);
  return j;
}

// The scope and the query, or the answer already given.
std::optional<std::pair<bll::ops::Scope, bll::backend::JobReportParams>> readQuery(const Deps& deps, const Request& req,
                                                                                   Response& res, bool file_jobs) {
  auto scope = ReportScope(req, res);
  if (!scope) return std::nullopt;
  bll::backend::JobReportOptions options;
  options.read_order = file_jobs;
  options.drop_bad_order = true;
  options.default_beg = bll::backend::kNoLowerBound;
  auto params = bll::backend::ReadJobReportParams(req, deps.now(), options);
  if (auto* e = std::get_if<msg::Error>(&params)) {
    msg::Answer(res, *e);
    return std::nullopt;
  }
  auto& p = std::get<bll::backend::JobReportParams>(params);
  if (!p.workspace_id.empty()) {
    if (auto e = bll::ops::CheckReportWorkspace(deps.domain->workspaces, *scope, p.workspace_id)) {
      msg::Answer(res, *e);
      return std::nullopt;
    }
  }
  return std::make_pair(std::move(*scope), std::move(p));
}

}  // namespace

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetPackageJobs", [deps](Request& req, Response& res) {
    auto q = readQuery(deps, req, res, false);
    if (!q) return;
    auto report = bll::ops::ListPackageJobs(deps.domain->Jobs(), q->first,
                                            q->second.Query<domain::repos::PackageJobQuery>());
    if (auto* e = std::get_if<msg::Error>(&report)) return msg::Answer(res, *e);
    const auto& r = std::get<bll::ops::PackageJobReport>(report);
    msg::Json rows = msg::Json::array();
    for (const auto& row : r.rows) rows.push_back(packageRow(row));
    bll::backend::AnswerJson(res, 200, msg::Json{{"total", r.total}, {"package_jobs", std::move(rows)}});
  });
  table.BindOrDie("GetFileJobs", [deps](Request& req, Response& res) {
    auto q = readQuery(deps, req, res, true);
    if (!q) return;
    auto report =
        bll::ops::ListFileJobs(deps.domain->Jobs(), q->first, q->second.Query<domain::repos::FileJobQuery>());
    if (auto* e = std::get_if<msg::Error>(&report)) return msg::Answer(res, *e);
    const auto& r = std::get<bll::ops::FileJobReport>(report);
    msg::Json rows = msg::Json::array();
    for (const auto& row : r.rows) rows.push_back(fileRow(row));
    bll::backend::AnswerJson(res, 200, msg::Json{{"total", r.total}, {"file_jobs", std::move(rows)}});
  });
}

}  // namespace company::api::controllers
