// The company back end's views of what the user, workspace, package, file
// and live-task operations answer: the platform's, with the company's user
// and workspace views in their places.
#pragma once

#include "bll/ops/items.h"
#include "bll/ops/users.h"
#include "bll/ops/workspaces.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

msg::Json RichPackageView(const bll::ops::PackageItem& item);
msg::Json RichFileView(const bll::ops::FileItem& item);
msg::Json TaskView(const bll::ops::TaskItem& item);
// The company's user view with the user's security group.
msg::Json ListedUserView(const bll::ops::ListedUser& l);
// The company's workspace view: an expansion not read leaves its key out.
msg::Json WorkspaceItemView(const bll::ops::WorkspaceItem& item);

}  // namespace company::api::controllers
