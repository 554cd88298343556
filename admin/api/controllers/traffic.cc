// The traffic handler.
#include "admin/api/controllers/traffic.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/traffic.h"

namespace admin::api::controllers {

// Binds one handler straight to the table, working on the raw request and response. It reads the
// query, asks for the daily figures with the platform's scope and answers them as JSON with 200,
// and an error from either step ends the request there.
void BindTraffic(bll::backend::RouteTable& table, const Deps& deps) {
  // deps is captured by value because the handler runs long after this function has returned.
  table.BindOrDie("GetStatTraffic", [deps](platform::http::Request& req, platform::http::Response& res) {
    // The clock is read on each request, not once at binding.
    auto query = bll::backend::ReadTrafficParams(req, deps.now(), bll::NewInvalidParamError("beg is empty!"));
    if (auto* e = std::get_if<bll::Error>(&query)) return bll::backend::AnswerError(res, *e);
    // std::get cannot meet an Error here, since the check above has already returned for it.
    auto days = bll::ops::DailyTraffic(deps.domain->companies, bll::ops::PlatformScope(""),
                                       std::get<domain::repos::GetStatTrafficQuery>(query));
    if (auto* e = std::get_if<bll::Error>(&days)) return bll::backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, 200, msg::Json(std::get<std::vector<domain::models::StatTraffic>>(days)));
  });
}

}  // namespace admin::api::controllers
