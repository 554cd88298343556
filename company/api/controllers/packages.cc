// GET and DELETE "/zerin/packages", GET "/zerin/packages/:id",
// "/zerin/packages/:id/files" and "/zerin/files/:id" for the caller's
// company. A sort key that is not a plain column is dropped.
#include "company/api/controllers/packages.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/bind_list.h"
#include "bll/backend/op_asks.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "company/api/controllers/item_views.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using bll::backend::SortKeyRule;
using platform::http::Request;
using platform::http::Response;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetPackages", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto ask = bll::backend::PackageListAskOf(req, SortKeyRule::kDrop, false);
    auto out = ops::ListPackages(PermittedScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerPage(res, "packages", std::get<ops::Page<ops::PackageItem>>(out), RichPackageView);
  });

  table.BindOrDie("GetPackage", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto out = ops::GetPackage(PermittedScope(req), deps.domain->Cases(), bll::backend::PackageAskOf(req));
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, RichPackageView(std::get<ops::PackageItem>(out)));
  });

  table.BindOrDie("DeletePackages", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<msg::Error>(&ids)) return msg::Answer(res, *e);
    auto e = ops::DeletePackages(PermittedScope(req), deps.domain->Cases(), std::get<std::vector<std::string>>(ids));
    if (e) return msg::Answer(res, *e);
    res.SetStatus(200);
  });

  table.BindOrDie("GetPackageFiles", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto ask = bll::backend::PackageFilesAskOf(req, SortKeyRule::kDrop);
    auto out = ops::GetPackageFiles(PermittedScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerPage(res, "files", std::get<ops::Page<ops::FileItem>>(out), RichFileView);
  });

  table.BindOrDie("GetFile", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto out = ops::GetFile(PermittedScope(req), deps.domain->Cases(), bll::backend::FileAskOf(req));
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, RichFileView(std::get<ops::FileItem>(out)));
  });
}

}  // namespace company::api::controllers
