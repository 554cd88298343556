// GET "/zerin/transfer_tasks" on the platform: every company's tasks.
#include "admin/api/controllers/transfer_tasks.h"

#include "admin/api/msg/item_views.h"
#include "bll/backend/answer.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/op_asks.h"
#include "bll/ops/live_tasks.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  static const ops::Scope scope = ops::PlatformScope("admin");
  table.BindOrDie("GetTransferTasks", [deps](Request& req, Response& res) {
    auto out = ops::ListLiveTasks(scope, deps.domain->Cases(), bll::backend::LiveTasksAskOf(req));
    if (auto* e = std::get_if<bll::Error>(&out)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerPage(res, "tasks", std::get<ops::Page<ops::TaskItem>>(out), msg::TaskView);
  });
}

}  // namespace admin::api::controllers
