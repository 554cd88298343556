// The export handlers with the platform's scope: read the body, register the
// export (the worker writes it), answer its task id; poll and cancel by
// task id within the scope.
#include "admin/api/controllers/exports.h"

#include "admin/api/controllers/bind.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

void BindExports(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "ExportPackageJobs", handlers::ExportPackageJobs(deps.now, deps.profile));
  Bind(table, deps, "ExportFileJobs", handlers::ExportFileJobs(deps.now, deps.profile));
  Bind(table, deps, "GetExportTasks", handlers::GetExportTask());
  Bind(table, deps, "CancelExportTasks", handlers::CancelExportTask());
}

}  // namespace admin::api::controllers
