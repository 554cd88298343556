// The caller's scope.
#include "company/api/controllers/caller_scope.h"

#include "bll/backend/client_ip.h"
#include "company/api/controllers/controller.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

// Turns the stored caller into either a company scope or a forbidden error, held in one variant
// that the other functions unpack in their own ways. HasPermission and Scoped answer the error
// themselves, while PermittedScope expects a scope. The result is not kept, so calling
// HasPermission and then PermittedScope works it out twice from the same request.
std::variant<bll::ops::Scope, bll::Error> CallerScope(const platform::http::Request& req) {
  const domain::models::User& caller = Caller(req);
  if (caller.company_role != 2 && caller.company_role != 3) return bll::ErrForbidden;
  return bll::ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name,
                                bll::backend::ClientIp(req));
}

bool HasPermission(const platform::http::Request& req, platform::http::Response& res) {
  auto scope = CallerScope(req);
  if (auto* e = std::get_if<bll::Error>(&scope)) {
    company::msg::Answer(res, *e);
    return false;
  }
  return true;
}

// std::get throws std::bad_variant_access if the variant holds the error, so call this only after
// HasPermission returned true for the same request.
bll::ops::Scope PermittedScope(const platform::http::Request& req) { return std::get<bll::ops::Scope>(CallerScope(req)); }

platform::http::Handler Scoped(bll::backend::Domain* domain, ScopedHandler handler) {
  // Only the pointer is captured, so the domain must outlive the returned handler.
  return [domain, handler = std::move(handler)](platform::http::Request& req, platform::http::Response& res) {
    auto scope = CallerScope(req);
    if (auto* e = std::get_if<bll::Error>(&scope)) return company::msg::Answer(res, *e);
    handler(domain->Cases(), std::get<bll::ops::Scope>(scope), req, res);
  };
}

}  // namespace company::api::controllers
