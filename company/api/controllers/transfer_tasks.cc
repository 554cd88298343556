// GET "/zerin/transfer_tasks" for the caller's company: tasks of its
// workspaces only, whatever "user" or "file" name.
#include "company/api/controllers/transfer_tasks.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/page_ask.h"
#include "bll/ops/live_tasks.h"
#include "company/api/controllers/item_views.h"
#include "company/api/controllers/scope.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetTransferTasks", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    ops::LiveTasksAsk ask;
    ask.page = bll::backend::WrappedPageAsk(req);
    ask.user = req.Query("user");
    ask.op = req.Query("op");
    ask.file = req.Query("file");
    ask.active = req.Query("active");
    ask.with_extra = req.Query("with_extra");
    ask.with_mb = req.Query("with_mb");
    ask.with_rt = req.Query("with_rt");
    auto out = ops::ListLiveTasks(CallerScope(req), deps.domain->Cases(), ask);
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    const auto& page = std::get<ops::Page<ops::TaskItem>>(out);
    msg::Json list = msg::Json::array();
    for (const auto& item : page.items) list.push_back(TaskView(item));
    bll::backend::AnswerView(res, msg::Json{{"total", page.total}, {"tasks", std::move(list)}});
  });
}

}  // namespace company::api::controllers
