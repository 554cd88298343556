// GET "/zerin/packages/:id", "/zerin/packages/:id/files" and
// "/zerin/files/:id" on the platform.
#include "admin/api/controllers/package_details.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

// Hands the platform's views to the shared detail handlers. A single file and the files of a
// package both use RichFileView, so a file has the same shape in both answers.
void BindPackageDetails(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackage", handlers::GetPackage(msg::RichPackageView));
  // kRefuse is the same sort key rule as in the package list.
  Bind(table, deps, "GetPackageFiles",
       handlers::GetPackageFiles(msg::RichFileView, bll::backend::SortKeyRule::kRefuse));
  Bind(table, deps, "GetFile", handlers::GetFile(msg::RichFileView));
}

}  // namespace admin::api::controllers
