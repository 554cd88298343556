// A company caller's scope and permission.
#include "company/api/controllers/scope.h"

#include "company/api/msg/errors.h"

namespace company::api::controllers {

// Company, role, id and name all come from the one caller record; only the remote address is read
// from the request.
bll::ops::Scope CallerScope(const platform::http::Request& req) {
  const domain::models::User& caller = Caller(req);
  return bll::ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name,
                                req.RemoteAddr());
}

// On false the refusal is already written, so the handler must stop there.
bool HasPermission(const platform::http::Request& req, platform::http::Response& res) {
  int64_t role = Caller(req).company_role;
  if (role == 2 || role == 3) return true;
  msg::Answer(res, admin::msg::ErrForbidden);
  return false;
}

}  // namespace company::api::controllers
