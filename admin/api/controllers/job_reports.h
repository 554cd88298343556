// The package-job and file-job reports: GetPackageJobs and GetFileJobs.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

void BindJobReports(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
