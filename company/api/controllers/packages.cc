// GET and DELETE "/zerin/packages", GET "/zerin/packages/:id",
// "/zerin/packages/:id/files" and "/zerin/files/:id" for the caller's
// company. A sort key that is not a plain column is dropped.
#include "company/api/controllers/packages.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"

namespace company::api::controllers {

namespace handlers = bll::backend::handlers;
using bll::backend::SortKeyRule;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackages", handlers::GetPackages(RichPackageView, SortKeyRule::kDrop, false));
  Bind(table, deps, "GetPackage", handlers::GetPackage(RichPackageView));
  Bind(table, deps, "DeletePackages", handlers::DeletePackages());
  Bind(table, deps, "GetPackageFiles", handlers::GetPackageFiles(RichFileView, SortKeyRule::kDrop));
  Bind(table, deps, "GetFile", handlers::GetFile(RichFileView));
}

}  // namespace company::api::controllers
