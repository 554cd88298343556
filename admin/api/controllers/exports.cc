// The export handlers: read the body, register the export (the worker
// writes it), answer its task id; poll and cancel by task id.
#include "admin/api/controllers/exports.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/exports.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;

template <class Q, class Start>
void startExport(const Deps& deps, const Request& req, Response& res, Start start) {
  auto params = bll::backend::ReadExportParams(req, deps.now());
  if (auto* e = std::get_if<bll::Error>(&params)) return bll::backend::AnswerError(res, *e);
  const auto& p = std::get<bll::backend::ExportParams>(params);
  auto id = start(deps.domain->Cases().ExportUC, bll::ops::PlatformScope(""), deps.profile->report_path,
                  p.template Query<Q>(), p.time_offset);
  if (auto* e = std::get_if<bll::Error>(&id)) return bll::backend::AnswerError(res, *e);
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
  table.BindOrDie("GetExportTasks", [deps](Request& req, Response& res) {
    auto state = bll::ops::PollExport(deps.domain->Cases().ExportUC, bll::ops::PlatformScope(""), req.Param("id"));
    if (auto* e = std::get_if<bll::Error>(&state)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, 200, msg::Json(std::get<domain::models::ExportState>(state)));
  });
  table.BindOrDie("CancelExportTasks", [deps](Request& req, Response& res) {
    if (auto e = bll::ops::CancelExport(deps.domain->Cases().ExportUC, bll::ops::PlatformScope(""), req.Param("id"))) {
      return bll::backend::AnswerError(res, *e);
    }
    res.SetStatus(200);
  });
}

}  // namespace admin::api::controllers
