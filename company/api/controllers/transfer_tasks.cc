// GET "/zerin/transfer_tasks" for the caller's company: tasks of its
// workspaces only, whatever "user" or "file" name.
#include "company/api/controllers/transfer_tasks.h"

#include "bll/backend/answer_view.h"
#include "bll/backend/package_requests.h"
#include "bll/ops/live_tasks.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"

namespace company::api::controllers {

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetTransferTasks",
       [](bll::UseCases& uc, const bll::ops::Scope& scope, platform::http::Request& req) {
         return Reply::Of(bll::ops::ListLiveTasks(scope, uc, bll::backend::ReadLiveTasksRequest(req)),
                          [](const auto& page) { return bll::backend::PageView("tasks", page, TaskView); });
       });
}

}  // namespace company::api::controllers
