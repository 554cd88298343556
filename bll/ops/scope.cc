// Caller scopes.
#include "bll/ops/scope.h"

namespace bll::ops {

// The company id stays empty, and that alone makes Platform() true and Covers() accept a record of
// any company.
Scope PlatformScope(std::string operator_id) {
  Scope s;
  s.operator_id = std::move(operator_id);
  return s;
}

// `company_id` must not be empty: Platform() tests nothing else.
Scope CompanyScope(const std::string& company_id, int64_t company_role, const std::string& user_id,
                   const std::string& user_name, const std::string& client_ip) {
  Scope s;
  s.company_id = company_id;
  s.company_role = company_role;
  s.operator_id = user_id;
  s.headers.emplace("company_id", company_id);
  s.headers.emplace("operator_id", user_id);
  s.headers.emplace("operator_name", user_name);
  s.headers.emplace("X-Real-IP", client_ip);
  return s;
}

}  // namespace bll::ops
