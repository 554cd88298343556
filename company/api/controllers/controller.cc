// The handlers' shared parts and the binding of every area.
#include "company/api/controllers/controller.h"

#include <cstdio>
#include <cstdlib>

#include "company/api/auth_middleware.h"
#include "company/api/controllers/session.h"

namespace company::api::controllers {

const domain::models::User& Caller(const platform::http::Request& req) {
  const auto* user = req.ValueAs<domain::models::User>(kUserKey);
  if (user == nullptr) {
    std::fprintf(stderr, "handler of %s called without a signed-in caller\n", req.Path().c_str());
    std::abort();
  }
  return *user;
}

void BindAll(bll::backend::RouteTable& table, const Deps& deps) {
  BindSession(table, deps);
}

}  // namespace company::api::controllers
