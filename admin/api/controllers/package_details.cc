// GET "/zerin/packages/:id", "/zerin/packages/:id/files" and
// "/zerin/files/:id" on the platform.
#include "admin/api/controllers/package_details.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/op_asks.h"
#include "bll/ops/package_details.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindPackageDetails(bll::backend::RouteTable& table, const Deps& deps) {
  static const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetPackage", [deps](Request& req, Response& res) {
    auto out = ops::GetPackage(scope, deps.domain->Cases(), bll::backend::PackageAskOf(req));
    if (auto* e = std::get_if<bll::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, msg::RichPackageView(std::get<ops::PackageItem>(out)));
  });

  table.BindOrDie("GetPackageFiles", [deps](Request& req, Response& res) {
    auto ask = bll::backend::PackageFilesAskOf(req, bll::backend::SortKeyRule::kRefuse);
    auto out = ops::GetPackageFiles(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<bll::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerPage(res, "files", std::get<ops::Page<ops::FileItem>>(out), msg::RichFileView);
  });

  table.BindOrDie("GetFile", [deps](Request& req, Response& res) {
    auto out = ops::GetFile(scope, deps.domain->Cases(), bll::backend::FileAskOf(req));
    if (auto* e = std::get_if<bll::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, msg::RichFileView(std::get<ops::FileItem>(out)));
  });
}

}  // namespace admin::api::controllers
