// GET and DELETE "/zerin/packages" for every company. A sort key that is
// not a plain column is refused.
#include "admin/api/controllers/packages.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/item_views.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/package_requests.h"
#include "bll/ops/packages.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackages", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadPackageListRequest(req, bll::backend::SortKeyRule::kRefuse, true);
    return Reply::Of(ops::ListPackages(scope, uc, ask),
                     [](const auto& page) { return bll::backend::PageView("packages", page, msg::RichPackageView); });
  });
  Bind(table, deps, "DeletePackages", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) -> Reply {
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<bll::Error>(&ids)) return *e;
    return ops::DeletePackages(scope, uc, std::get<std::vector<std::string>>(ids));
  });
}

}  // namespace admin::api::controllers
