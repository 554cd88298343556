// The company back end's views of what the package, file and live-task
// operations answer: the platform's, with the company's user and workspace
// views in their places.
#pragma once

#include "bll/ops/items.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

msg::Json RichPackageView(const bll::ops::PackageItem& item);
msg::Json RichFileView(const bll::ops::FileItem& item);
msg::Json TaskView(const bll::ops::TaskItem& item);

}  // namespace company::api::controllers
