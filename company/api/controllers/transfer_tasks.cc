// GET "/zerin/transfer_tasks" for the caller's company: tasks of its
// workspaces only, whatever "user" or "file" name.
#include "company/api/controllers/transfer_tasks.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/op_asks.h"
#include "bll/ops/live_tasks.h"
#include "company/api/controllers/item_views.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;
using platform::http::Response;

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetTransferTasks", [deps](Request& req, Response& res) {
    if (!HasPermission(req, res)) return;
    auto out = ops::ListLiveTasks(PermittedScope(req), deps.domain->Cases(), bll::backend::LiveTasksAskOf(req));
    if (auto* e = std::get_if<msg::Error>(&out)) return msg::Answer(res, *e);
    bll::backend::AnswerPage(res, "tasks", std::get<ops::Page<ops::TaskItem>>(out), TaskView);
  });
}

}  // namespace company::api::controllers
