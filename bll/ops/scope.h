// Whose records an administration operation may touch and who acts. The
// platform back end acts for every company with no operator headers; the
// company back end acts for its caller's company only, at the caller's
// rank, and its management-service writes carry the four operator headers.
#pragma once

#include <cstdint>
#include <string>

#include "infras/rpc/call.h"

namespace bll::ops {

struct Scope {
  std::string company_id;        // "" on the platform: every company
  int64_t company_role = -1;     // the caller's company role; -1 on the platform
  std::string operator_id;       // who acts, as written into operate_id columns
  infras::rpc::Headers headers;  // the operator headers; empty on the platform

  bool Platform() const { return company_id.empty(); }
  // True when a record of `record_company` lies in the scope.
  bool Covers(const std::string& record_company) const { return Platform() || record_company == company_id; }
};

// The platform back end's scope; `operator_id` as the platform writes it.
Scope PlatformScope(std::string operator_id);

// A company caller's scope: "company_id", "operator_id", "operator_name"
// and "X-Real-IP" (the client address as the server determined it).
Scope CompanyScope(const std::string& company_id, int64_t company_role, const std::string& user_id,
                   const std::string& user_name, const std::string& client_ip);

}  // namespace bll::ops
