// GET "/zerin/transfer_tasks" on the platform: every company's tasks.
#include "admin/api/controllers/transfer_tasks.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/page_ask.h"
#include "bll/ops/live_tasks.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetTransferTasks", [deps](Request& req, Response& res) {
    static const ops::Scope scope = ops::PlatformScope("admin");
    ops::LiveTasksAsk ask;
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.file = req.Query("file");
    ask.active = req.Query("active");
    ask.with_extra = req.Query("with_extra");
    ask.with_mb = req.Query("with_mb");
    ask.with_rt = req.Query("with_rt");
    auto out = ops::ListLiveTasks(scope, deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return bll::backend::AnswerError(res, *e);
    const auto& page = std::get<ops::Page<ops::TaskItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(msg::TaskView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"tasks", std::move(list)}});
  });
}

}  // namespace admin::api::controllers
