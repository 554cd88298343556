// The report rows as the platform back end answers them: the PackageJobV2
// and FileJobV2 views with their package, file and workspace views.
#pragma once

#include "admin/api/views.h"
#include "bll/job_rows.h"

namespace admin::api::controllers {

// "user" is the user view (record keys, "create_at" and "update_at" 0,
// "security_group" null), a view without record keys for a missing user,
// and null when the tasks could not be read.
msg::Json PackageJobRowView(const bll::PackageJobRow& row);
// "user" is null for a missing user; a job whose package is gone keeps
// only its own keys, "ip_addrs" and "average_speed".
msg::Json FileJobRowView(const bll::FileJobRow& row);

}  // namespace admin::api::controllers
