// The company's traffic handler.
#include "company/api/controllers/traffic.h"

#include "bll/backend/report_requests.h"
#include "bll/ops/traffic.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

// The request is read into a query first, and a bad one is answered before any traffic is looked
// up. The query then runs in the caller's scope, and the days are written directly as records.
void BindTraffic(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetStatTraffic",
       [deps](bll::UseCases&, const bll::ops::Scope& scope, platform::http::Request& req) -> Reply {
         // The clock is read on every request, not once at binding.
         auto query = bll::backend::ReadTrafficRequest(req, deps.now(), bll::ErrInvalidParam);
         if (!query.ok()) return query.error();
         return Reply::Of(bll::ops::DailyTraffic(deps.domain->companies, scope, query.value()),
                          [](const std::vector<domain::models::StatTraffic>& days) { return msg::Json(days); });
       });
}

}  // namespace company::api::controllers
