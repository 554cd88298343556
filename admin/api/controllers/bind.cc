// The platform handlers' binding.
#include "admin/api/controllers/bind.h"

namespace admin::api::controllers {

// The closure keeps the domain pointer, not deps, so the Domain must outlive the table; one scope,
// built at binding, serves each request.
void Bind(bll::backend::RouteTable& table, const Deps& deps, const char* name, Handler fn) {
  table.BindOrDie(name, [domain = deps.domain, fn = std::move(fn), scope = bll::ops::PlatformScope("admin")](
                            platform::http::Request& req, platform::http::Response& res) {
    fn(domain->Cases(), scope, req).Write(res);
  });
}

}  // namespace admin::api::controllers
