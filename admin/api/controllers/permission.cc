// The operation rule of administrators.
#include "admin/api/controllers/permission.h"

namespace admin::api::controllers {

bool HasPermission(const domain::models::AuthUser& admin, std::string_view operation) {
  return operation != "create_admin_user" || admin.is_superuser;
}

}  // namespace admin::api::controllers
