// The report handlers' caller scope.
#include "company/api/controllers/report_scope.h"

#include "company/api/controllers/caller_scope.h"

namespace company::api::controllers {

// The role check runs first and writes the refusal itself, so on nullopt the handler must return
// without touching `res`.
std::optional<bll::ops::Scope> ReportScope(const platform::http::Request& req, platform::http::Response& res) {
  if (!HasPermission(req, res)) return std::nullopt;
  return PermittedScope(req);
}

}  // namespace company::api::controllers
