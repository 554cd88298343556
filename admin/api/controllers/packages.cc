// GET and DELETE "/zerin/packages" on the platform: every company's
// packages; deletions are made by the transfer service on behalf of
// "admin".
#include "admin/api/controllers/packages.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/bind_list.h"
#include "bll/backend/op_asks.h"
#include "bll/ops/packages.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  static const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetPackages", [deps](Request& req, Response& res) {
    auto ask = bll::backend::PackageListAskOf(req, bll::backend::SortKeyRule::kRefuse, true);
    auto out = ops::ListPackages(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<bll::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerPage(res, "packages", std::get<ops::Page<ops::PackageItem>>(out), msg::RichPackageView);
  });

  table.BindOrDie("DeletePackages", [deps](Request& req, Response& res) {
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<bll::Error>(&ids)) return bll::backend::AnswerError(res, *e);
    auto e = ops::DeletePackages(scope, deps.domain->Cases(), std::get<std::vector<std::string>>(ids));
    if (e) return bll::backend::AnswerError(res, *e);
    res.SetStatus(200);
  });
}

}  // namespace admin::api::controllers
