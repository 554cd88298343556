// The platform's views of one package, a package's files and one file.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetPackage, GetPackageFiles, GetFile.
void BindPackageDetails(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
