// GET and DELETE "/zerin/packages" on the platform: every company's
// packages; deletions are made by the transfer service on behalf of
// "admin".
#include "admin/api/controllers/packages.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/bind_list.h"
#include "bll/backend/page_ask.h"
#include "bll/backend/params.h"
#include "bll/ops/packages.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using bll::backend::GetBoolean;
using platform::http::Request;
using platform::http::Response;

namespace {

const ops::Scope& platformScope() {
  static const ops::Scope scope = ops::PlatformScope("admin");
  return scope;
}

}  // namespace

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetPackages", [deps](Request& req, Response& res) {
    ops::PackageListAsk ask;
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.filter = req.Query("filter");
    ask.ws = req.Query("ws");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.del = req.Query("del");
    ask.del_flag = GetBoolean(ask.del);
    ask.order_by = req.Query("order_by");
    if (!ask.order_by.empty()) ask.order_error = bll::backend::CheckSortKey(ask.order_by);
    ask.with_ws = GetBoolean(req.Query("with_ws"));
    ask.with_company = GetBoolean(req.Query("with_company"));
    ask.with_sender = GetBoolean(req.Query("with_sender"));
    ask.with_receiver = GetBoolean(req.Query("with_receiver"));
    ask.with_state = GetBoolean(req.Query("with_state"));
    auto out = ops::ListPackages(platformScope(), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return bll::backend::AnswerError(res, *e);
    const auto& page = std::get<ops::Page<ops::PackageItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(msg::RichPackageView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"packages", std::move(list)}});
  });

  table.BindOrDie("DeletePackages", [deps](Request& req, Response& res) {
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<msg::Error>(&ids)) return bll::backend::AnswerError(res, *e);
    auto e = ops::DeletePackages(platformScope(), deps.domain->Cases(), std::get<std::vector<std::string>>(ids));
    if (e) return bll::backend::AnswerError(res, *e);
    res.SetStatus(200);
  });
}

}  // namespace admin::api::controllers
