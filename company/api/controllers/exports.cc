// The company's export handlers: the caller's company replaces any the
// body names; polls and cancels see the caller's company's tasks only.
#include "company/api/controllers/exports.h"

#include "bll/backend/report_requests.h"
#include "bll/ops/exports.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

using platform::http::Request;
using Scope = bll::ops::Scope;

template <class Q, class Start>
Reply startExport(const Deps& deps, bll::UseCases& uc, const Scope& scope, const Request& req, Start start) {
  auto params = bll::backend::ReadJobExportRequest(req, deps.now());
  if (auto* e = std::get_if<bll::Error>(&params)) return *e;
  const auto& p = std::get<bll::backend::JobExportRequest>(params);
  return Reply::Of(start(uc.ExportUC, scope, deps.profile->report_path, p.template Query<Q>(), p.time_offset),
                   [](const std::string& id) {
                     return msg::Json{{"export_task_id", id}};
                   });
}

}  // namespace

void BindExports(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "ExportPackageJobs", [deps](bll::UseCases& uc, const Scope& scope, Request& req) {
    return startExport<domain::repos::PackageJobQuery>(deps, uc, scope, req, bll::ops::StartPackageJobsExport);
  });
  Bind(table, deps, "ExportFileJobs", [deps](bll::UseCases& uc, const Scope& scope, Request& req) {
    return startExport<domain::repos::FileJobQuery>(deps, uc, scope, req, bll::ops::StartFileJobsExport);
  });
  Bind(table, deps, "GetExportTask", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(bll::ops::PollExport(uc.ExportUC, scope, req.Param("id")),
                     [](const domain::models::ExportState& s) { return msg::Json(s); });
  });
  Bind(table, deps, "CancelExportTask", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply(bll::ops::CancelExport(uc.ExportUC, scope, req.Param("id")));
  });
}

}  // namespace company::api::controllers
