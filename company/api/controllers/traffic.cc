// The company's traffic handler.
#include "company/api/controllers/traffic.h"

#include "bll/backend/answer.h"
#include "bll/backend/report_query.h"
#include "bll/ops/traffic.h"
#include "company/api/controllers/report_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

void BindTraffic(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("GetStatTraffic", [deps](platform::http::Request& req, platform::http::Response& res) {
    auto scope = ReportScope(req, res);
    if (!scope) return;
    auto query = bll::backend::ReadTrafficParams(req, deps.now(), bll::ErrInvalidParam);
    if (auto* e = std::get_if<msg::Error>(&query)) return msg::Answer(res, *e);
    auto days = bll::ops::DailyTraffic(deps.domain->companies, *scope,
                                       std::get<domain::repos::GetStatTrafficQuery>(query));
    if (auto* e = std::get_if<msg::Error>(&days)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, 200, msg::Json(std::get<std::vector<domain::models::StatTraffic>>(days)));
  });
}

}  // namespace company::api::controllers
