// The company's export handlers: the caller's company replaces any the
// body names; polls and cancels see the caller's company's tasks only.
#include "company/api/controllers/exports.h"

#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/exports.h"
#include "company/api/controllers/report_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;

template <class Q, class Start>
void startExport(const Deps& deps, const Request& req, Response& res, Start start) {
  auto scope = ReportScope(req, res);
  if (!scope) return;
  auto params = bll::backend::ReadExportParams(req, deps.now());
  if (auto* e = std::get_if<msg::Error>(&params)) return msg::Answer(res, *e);
  const auto& p = std::get<bll::backend::ExportParams>(params);
  auto id = start(deps.domain->Cases().ExportUC, *scope, deps.profile->report_path, p.template Query<Q>(),
                  p.time_offset);
  if (auto* e = std::get_if<msg::Error>(&id)) return msg::Answer(res, *e);
  bll::backend::AnswerJson(res, 200, msg::Json{{"export_task_id", std::get<std::string>(id)}});
}

}  // namespace

void BindExports(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("ExportPackageJobs", [deps](Request& req, Response& res) {
    startExport<domain::repos::PackageJobQuery>(deps, req, res, bll::ops::StartPackageJobsExport);
  });
  table.BindOrDie("ExportFileJobs", [deps](Request& req, Response& res) {
    startExport<domain::repos::FileJobQuery>(deps, req, res, bll::ops::StartFileJobsExport);
  });
  table.BindOrDie("GetExportTask", [deps](Request& req, Response& res) {
    auto scope = ReportScope(req, res);
    if (!scope) return;
    auto state = bll::ops::PollExport(deps.domain->Cases().ExportUC, *scope, req.Param("id"));
    if (auto* e = std::get_if<msg::Error>(&state)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, 200, msg::Json(std::get<domain::models::ExportState>(state)));
  });
  table.BindOrDie("CancelExportTask", [deps](Request& req, Response& res) {
    auto scope = ReportScope(req, res);
    if (!scope) return;
    if (auto e = bll::ops::CancelExport(deps.domain->Cases().ExportUC, *scope, req.Param("id"))) {
      return msg::Answer(res, *e);
    }
    res.SetStatus(200);
  });
}

}  // namespace company::api::controllers
