// GET "/zerin/packages/:id", "/zerin/packages/:id/files" and
// "/zerin/files/:id" on the platform.
#include "admin/api/controllers/package_details.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/page_ask.h"
#include "bll/backend/params.h"
#include "bll/ops/package_details.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using bll::backend::GetBoolean;
using platform::http::Request;
using platform::http::Response;

void BindPackageDetails(bll::backend::RouteTable& table, const Deps& deps) {
  static const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetPackage", [deps](Request& req, Response& res) {
    ops::PackageAsk ask;
    ask.id = req.Param("id");
    ask.with_ws = GetBoolean(req.Query("with_ws"));
    ask.with_sender = GetBoolean(req.Query("with_sender"));
    ask.with_receivers = GetBoolean(req.Query("with_receivers"));
    ask.with_state = GetBoolean(req.Query("with_state"));
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    auto out = ops::GetPackage(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerView(res, msg::RichPackageView(std::get<ops::PackageItem>(out)));
  });

  table.BindOrDie("GetPackageFiles", [deps](Request& req, Response& res) {
    ops::PackageFilesAsk ask;
    ask.id = req.Param("id");
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.order_by = req.Query("order_by");
    if (!ask.order_by.empty()) ask.order_error = bll::backend::CheckSortKey(ask.order_by);
    ask.filter = req.Query("filter");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.with_sender = GetBoolean(req.Query("with_sender"));
    ask.with_receivers = GetBoolean(req.Query("with_receivers"));
    ask.with_state = GetBoolean(req.Query("with_state"));
    ask.with_pkg = GetBoolean(req.Query("with_pkg"));
    ask.with_ws = GetBoolean(req.Query("with_ws"));
    auto out = ops::GetPackageFiles(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return bll::backend::AnswerError(res, *e);
    const auto& page = std::get<ops::Page<ops::FileItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(msg::RichFileView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"files", std::move(list)}});
  });

  table.BindOrDie("GetFile", [deps](Request& req, Response& res) {
    ops::FileAsk ask;
    ask.id = req.Param("id");
    ask.with_state = GetBoolean(req.Query("with_state"));
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.with_sender = GetBoolean(req.Query("with_sender"));
    ask.with_receivers = GetBoolean(req.Query("with_receivers"));
    ask.with_pkg = GetBoolean(req.Query("with_pkg"));
    ask.with_ws = GetBoolean(req.Query("with_ws"));
    auto out = ops::GetFile(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerView(res, msg::RichFileView(std::get<ops::FileItem>(out)));
  });
}

}  // namespace admin::api::controllers
