// The company's package-job and file-job reports: GetPackageJobs and
// GetFileJobs.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
