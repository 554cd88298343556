// The caller's company's packages and files: the list, one package, the
// files of one package, one file, and deletion of the company's packages.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// GetPackages, GetPackage, DeletePackages, GetPackageFiles, GetFile.
void BindPackages(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
