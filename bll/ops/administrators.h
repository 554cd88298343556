// The platform's administrator accounts (list, create, edit, delete, own
// and another's password) and the notification records. Only superusers
// create, edit and delete administrators and set another's password; the
// last superuser is never deleted. Each answers the error of the first
// check that fails, in the order the console expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bll/error.h"
#include "bll/ops/users.h"
#include "bll/use_case_registry.h"
#include "domain/models/admin_records.h"
#include "domain/repos/queries.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

struct AdministratorForm {
  std::string username, password, email;
};
struct AdministratorEdit {
  std::optional<std::string> username, email;  // absent: unchanged
};
struct AdministratorPasswords {
  std::string old_password, new_password, new_password2;
};

// A list's page as read; the paging error, if any, is the operation's to
// answer.
struct AdministratorListRequest {
  std::optional<Error> paging_error;
  domain::repos::Query query;
};
struct NotificationRecordListRequest {
  std::optional<Error> paging_error;
  domain::repos::Query query;
  std::string order_by;  // as sent; "" keeps the repository's order
};

// A page of administrators; a paging error is 400/107 with its text form.
Outcome<domain::repos::ListResult<domain::models::AuthUser>> ListAdministrators(UseCases& uc,
                                                                                const AdministratorListRequest& ask);
// Names and mails are trimmed and must be unused; the password has at
// least 8 letters and digits. `form`'s refusal is answered after the rank.
std::optional<Error> CreateAdministrator(UseCases& uc, const domain::models::AuthUser& caller,
                                         const Outcome<AdministratorForm>& form, int64_t now);
std::optional<Error> EditAdministrator(UseCases& uc, const domain::models::AuthUser& caller, const std::string& id,
                                       const Outcome<AdministratorEdit>& edit);
std::optional<Error> DeleteAdministrator(UseCases& uc, const domain::models::AuthUser& caller, const std::string& id);
// The caller's own password, after the old one matched.
std::optional<Error> ChangeOwnAdministratorPassword(UseCases& uc, const domain::models::AuthUser& caller,
                                                    const Outcome<AdministratorPasswords>& body);
std::optional<Error> SetAdministratorPassword(UseCases& uc, const domain::models::AuthUser& caller,
                                              const std::string& id, const Outcome<AdministratorPasswords>& body);
// A page of notification records sorted by `order_by` (a column of the
// record, "-" before it or " asc"/" desc" after it); any other key and a
// paging error are 400/107 "invalid param".
Outcome<domain::repos::ListResult<domain::models::NotificationRecord>> ListNotificationRecords(
    UseCases& uc, const NotificationRecordListRequest& ask);

}  // namespace bll::ops
