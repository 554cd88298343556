// The export handlers with the caller's scope: read the body, register the
// export (the worker writes it), answer its task id; poll and cancel by
// task id within the scope.
#include "company/api/controllers/exports.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"

namespace company::api::controllers {

namespace handlers = bll::backend::handlers;

void BindExports(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "ExportPackageJobs", handlers::ExportPackageJobs(deps.now, deps.profile));
  Bind(table, deps, "ExportFileJobs", handlers::ExportFileJobs(deps.now, deps.profile));
  Bind(table, deps, "GetExportTask", handlers::GetExportTask());
  Bind(table, deps, "CancelExportTask", handlers::CancelExportTask());
}

}  // namespace company::api::controllers
