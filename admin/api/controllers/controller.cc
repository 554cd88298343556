// The handlers' shared parts and the binding of every area.
#include "admin/api/controllers/controller.h"

#include <cstdio>
#include <cstdlib>

#include "admin/api/auth_middleware.h"
#include "admin/api/controllers/sign_in.h"

namespace admin::api::controllers {

const domain::models::AuthUser& Caller(const platform::http::Request& req) {
  const auto* user = req.ValueAs<domain::models::AuthUser>(kUserKey);
  if (user == nullptr) {
    std::fprintf(stderr, "handler of %s called without a signed-in administrator\n", req.Path().c_str());
    std::abort();
  }
  return *user;
}

void BindAll(bll::backend::RouteTable& table, const Deps& deps) {
  BindSignIn(table, deps);
}

}  // namespace admin::api::controllers
