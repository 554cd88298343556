// The company callers' operation rule.
#include "company/api/controllers/permission.h"

namespace company::api::controllers {

bool HasPermission(const domain::models::User& caller, std::string_view operation) {
  if (operation == "put_companymember") return caller.company_role == 3;
  return caller.company_role == 2 || caller.company_role == 3;
}

}  // namespace company::api::controllers
