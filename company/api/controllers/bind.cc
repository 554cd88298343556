// The company handlers' binding.
#include "company/api/controllers/bind.h"

#include "bll/backend/client_ip.h"
#include "company/api/msg/errors.h"
#include "domain/models/user.h"

namespace company::api::controllers {

// Wraps handlers into route closures, so that a handler returns a Reply and the closure writes it.
// With Bind, a request passes through CallerScope, then the handler, then Write; a refused scope
// is turned into a Reply as well, so both outcomes are worded by the same Localize. BindOpen skips
// the scope, because Caller aborts when no user is stored.
bll::Outcome<bll::ops::Scope> CallerScope(const platform::http::Request& req) {
  const domain::models::User& caller = Caller(req);
  if (!domain::models::IsCompanyManagerRank(caller.company_role)) return bll::ErrForbidden;
  return bll::ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name,
                                bll::backend::ClientIp(req));
}

void Bind(bll::backend::RouteTable& table, const Deps& deps, const char* name, Handler fn) {
  // The closure copies the domain pointer and not `deps`, so `deps` may go away after binding, but
  // the Domain must outlive the table.
  table.BindOrDie(
      name, [domain = deps.domain, fn = std::move(fn)](platform::http::Request& req, platform::http::Response& res) {
        auto scope = CallerScope(req);
        if (!scope.ok()) return Reply(scope.error()).Write(res, company::msg::Localize);
        fn(domain->Cases(), scope.value(), req).Write(res, company::msg::Localize);
      });
}

void BindOpen(bll::backend::RouteTable& table, const Deps& deps, const char* name, OpenHandler fn) {
  table.BindOrDie(
      name, [domain = deps.domain, fn = std::move(fn)](platform::http::Request& req, platform::http::Response& res) {
        fn(domain->Cases(), req).Write(res, company::msg::Localize);
      });
}

}  // namespace company::api::controllers
