// The platform back end's views of what the package, file and live-task
// operations answer.
#pragma once

#include "admin/api/msg/views.h"
#include "bll/ops/items.h"

namespace admin::api::controllers {

// The package view with its four times (and the deletion facts' times).
msg::Package PackageView(const domain::models::Package& p);
// The file view with its "create_at"; "package" and "workspace" as given.
msg::File FileView(const bll::ops::FileItem& f);
msg::RichPackage RichPackageView(const bll::ops::PackageItem& item);
msg::RichFile RichFileView(const bll::ops::FileItem& item);
msg::TransferTask TaskView(const bll::ops::TaskItem& item);

}  // namespace admin::api::controllers
