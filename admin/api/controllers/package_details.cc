// GET "/zerin/packages/:id", "/zerin/packages/:id/files" and
// "/zerin/files/:id" on the platform.
#include "admin/api/controllers/package_details.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/item_views.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/package_requests.h"
#include "bll/ops/package_details.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;

void BindPackageDetails(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackage", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::GetPackage(scope, uc, bll::backend::ReadPackageRequest(req)), msg::RichPackageView);
  });
  Bind(table, deps, "GetPackageFiles", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadPackageFilesRequest(req, bll::backend::SortKeyRule::kRefuse);
    return Reply::Of(ops::GetPackageFiles(scope, uc, ask),
                     [](const auto& page) { return bll::backend::PageView("files", page, msg::RichFileView); });
  });
  Bind(table, deps, "GetFile", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::GetFile(scope, uc, bll::backend::ReadFileRequest(req)), msg::RichFileView);
  });
}

}  // namespace admin::api::controllers
