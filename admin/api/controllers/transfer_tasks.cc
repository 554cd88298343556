// GET "/zerin/transfer_tasks" on the platform: every company's tasks.
#include "admin/api/controllers/transfer_tasks.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/item_views.h"
#include "bll/backend/answer_view.h"
#include "bll/backend/package_requests.h"
#include "bll/ops/live_tasks.h"

namespace admin::api::controllers {

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetTransferTasks",
       [](bll::UseCases& uc, const bll::ops::Scope& scope, platform::http::Request& req) {
         return Reply::Of(bll::ops::ListLiveTasks(scope, uc, bll::backend::ReadLiveTasksRequest(req)),
                          [](const auto& page) { return bll::backend::PageView("tasks", page, msg::TaskView); });
       });
}

}  // namespace admin::api::controllers
