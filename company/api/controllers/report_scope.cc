// The report handlers' caller scope.
#include "company/api/controllers/report_scope.h"

#include "company/api/controllers/controller.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

std::optional<bll::ops::Scope> ReportScope(const platform::http::Request& req, platform::http::Response& res) {
  const domain::models::User& caller = Caller(req);
  if (caller.company_role != 2 && caller.company_role != 3) {
    msg::Answer(res, admin::msg::ErrForbidden);
    return std::nullopt;
  }
  return bll::ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name, req.RemoteAddr());
}

}  // namespace company::api::controllers
