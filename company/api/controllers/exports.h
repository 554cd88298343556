// The company's spreadsheet exports: ExportPackageJobs, ExportFileJobs,
// GetExportTask and CancelExportTask.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

void BindExports(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
