// GET and DELETE "/zerin/packages", GET "/zerin/packages/:id",
// "/zerin/packages/:id/files" and "/zerin/files/:id" for the caller's
// company. Flags are read leniently; a sort key that is not a plain column
// is dropped.
#include "company/api/controllers/packages.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/bind_list.h"
#include "bll/backend/page_ask.h"
#include "bll/backend/params.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "company/api/controllers/item_views.h"
#include "company/api/controllers/scope.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using bll::backend::GetBoolean;
using platform::http::Request;
using platform::http::Response;

namespace {

// The key when it is a plain column, else none.
std::string plainSortKey(const Request& req) {
  std::string key = req.Query("order_by");
  if (key.empty() || bll::backend::CheckSortKey(key)) return "";
  return key;
}

bool flag(const Request& req, const char* name) { return GetBoolean(req.Query(name)); }

}  // namespace

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetPackages", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    ops::PackageListAsk ask;
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.filter = req.Query("filter");
    ask.ws = req.Query("ws");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.del = req.Query("del");
    ask.del_flag = GetBoolean(ask.del);
    ask.order_by = plainSortKey(req);
    ask.with_ws = flag(req, "with_ws");
    ask.with_sender = flag(req, "with_sender");
    ask.with_receiver = flag(req, "with_receiver");
    ask.with_state = flag(req, "with_state");
    auto out = ops::ListPackages(CallerScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    const auto& page = std::get<ops::Page<ops::PackageItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(RichPackageView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"packages", std::move(list)}});
  });

  table.BindOrDie("GetPackage", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    ops::PackageAsk ask;
    ask.id = req.Param("id");
    ask.with_ws = flag(req, "with_ws");
    ask.with_sender = flag(req, "with_sender");
    ask.with_receivers = flag(req, "with_receivers");
    ask.with_state = flag(req, "with_state");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    auto out = ops::GetPackage(CallerScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerView(res, RichPackageView(std::get<ops::PackageItem>(out)));
  });

  table.BindOrDie("DeletePackages", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto ids = bll::backend::BindStringList(req);
    if (auto* e = std::get_if<msg::Error>(&ids)) return msg::Answer(res, *e);
    auto e = ops::DeletePackages(CallerScope(req), deps.domain->Cases(), std::get<std::vector<std::string>>(ids));
    if (e) return msg::Answer(res, *e);
    res.SetStatus(200);
  });

  table.BindOrDie("GetPackageFiles", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    ops::PackageFilesAsk ask;
    ask.id = req.Param("id");
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.order_by = plainSortKey(req);
    ask.filter = req.Query("filter");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.with_sender = flag(req, "with_sender");
    ask.with_receivers = flag(req, "with_receivers");
    ask.with_state = flag(req, "with_state");
    ask.with_pkg = flag(req, "with_pkg");
    ask.with_ws = flag(req, "with_ws");
    auto out = ops::GetPackageFiles(CallerScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    const auto& page = std::get<ops::Page<ops::FileItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(RichFileView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"files", std::move(list)}});
  });

  table.BindOrDie("GetFile", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    ops::FileAsk ask;
    ask.id = req.Param("id");
    ask.with_state = flag(req, "with_state");
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.with_sender = flag(req, "with_sender");
    ask.with_receivers = flag(req, "with_receivers");
    ask.with_pkg = flag(req, "with_pkg");
    ask.with_ws = flag(req, "with_ws");
    auto out = ops::GetFile(CallerScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerView(res, RichFileView(std::get<ops::FileItem>(out)));
  });
}

}  // namespace company::api::controllers
