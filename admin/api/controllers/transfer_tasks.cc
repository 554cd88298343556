// GET "/zerin/transfer_tasks" on the platform: every company's tasks.
#include "admin/api/controllers/transfer_tasks.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetTransferTasks", bll::backend::handlers::GetTransferTasks(msg::TaskView));
}

}  // namespace admin::api::controllers
