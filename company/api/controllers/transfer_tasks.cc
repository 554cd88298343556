// GET "/zerin/transfer_tasks" for the caller's company: tasks of its
// workspaces only, whatever "user" or "file" name.
#include "company/api/controllers/transfer_tasks.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"

namespace company::api::controllers {

void BindTransferTasks(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetTransferTasks", bll::backend::handlers::GetTransferTasks(TaskView));
}

}  // namespace company::api::controllers
