// GET and DELETE "/zerin/packages", GET "/zerin/packages/:id",
// "/zerin/packages/:id/files" and "/zerin/files/:id" for the caller's
// company. A sort key that is not a plain column is dropped.
#include "company/api/controllers/packages.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/package_requests.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using bll::backend::PageView;
using bll::backend::SortKeyRule;
using platform::http::Request;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackages", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadPackageListRequest(req, SortKeyRule::kDrop, false);
    return Reply::Of(ops::ListPackages(scope, uc, ask),
                     [](const auto& page) { return PageView("packages", page, RichPackageView); });
  });
  Bind(table, deps, "GetPackage", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::GetPackage(scope, uc, bll::backend::ReadPackageRequest(req)), RichPackageView);
  });
  Bind(table, deps, "DeletePackages", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) -> Reply {
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<bll::Error>(&ids)) return *e;
    return ops::DeletePackages(scope, uc, std::get<std::vector<std::string>>(ids));
  });
  Bind(table, deps, "GetPackageFiles", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadPackageFilesRequest(req, SortKeyRule::kDrop);
    return Reply::Of(ops::GetPackageFiles(scope, uc, ask),
                     [](const auto& page) { return PageView("files", page, RichFileView); });
  });
  Bind(table, deps, "GetFile", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::GetFile(scope, uc, bll::backend::ReadFileRequest(req)), RichFileView);
  });
}

}  // namespace company::api::controllers
