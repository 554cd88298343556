// What the platform's administrator handlers read: the account bodies and
// the password change, each a JSON object of texts (the binder's 400/107
// for one that is not, or for a member of another type), and the pages of
// the administrator and notification-record lists.
#pragma once

#include "bll/error.h"
#include "bll/ops/administrators.h"
#include "platform/http/request.h"

namespace bll::backend {

// "username", "password", "email".
bll::Outcome<ops::AdministratorForm> ReadAdministratorFormRequest(const platform::http::Request& req);
// "username" and "email", each optional.
bll::Outcome<ops::AdministratorEdit> ReadAdministratorEditRequest(const platform::http::Request& req);
// "old_password", "new_password", "new_password2".
bll::Outcome<ops::AdministratorPasswords> ReadAdministratorPasswordsRequest(const platform::http::Request& req);

// The paging of a list (its error kept for the operation to answer after
// its own checks), and for the notification records "order_by" as sent.
ops::AdministratorListRequest ReadAdministratorListRequest(const platform::http::Request& req);
ops::NotificationRecordListRequest ReadNotificationRecordListRequest(const platform::http::Request& req);

}  // namespace bll::backend
