// Caller scopes.
#include "company/api/controllers/caller_scope.h"

#include "bll/backend/client_ip.h"
#include "company/api/controllers/controller.h"

namespace company::api::controllers {

bll::ops::Scope CallerScope(const platform::http::Request& req) {
  const domain::models::User& caller = Caller(req);
  return bll::ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name,
                                bll::backend::ClientIP(req));
}

}  // namespace company::api::controllers
