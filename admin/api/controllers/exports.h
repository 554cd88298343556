// The spreadsheet exports: ExportPackageJobs, ExportFileJobs,
// GetExportTasks and CancelExportTasks.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindExports(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
