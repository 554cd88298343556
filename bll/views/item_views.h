// The views of what the package, file and live-task operations answer:
// the platform's, which the company back end's views take over but for
// their users and workspaces.
#pragma once

#include "bll/ops/items.h"
#include "bll/ops/users.h"
#include "bll/ops/workspaces.h"
#include "bll/views/views.h"

namespace bll::views {

// The package view with its four times (and the deletion facts' times).
Package PackageView(const domain::models::Package& p);
// The file view with its "create_at"; "package" and "workspace" as given.
File FileView(const bll::ops::FileItem& f);
RichPackage RichPackageView(const bll::ops::PackageItem& item);
RichFile RichFileView(const bll::ops::FileItem& item);
TransferTask TaskView(const bll::ops::TaskItem& item);
// The user view with the user's security group.
User ListedUserView(const bll::ops::ListedUser& l);
// The workspace view with the expansions the item carries.
Workspace WorkspaceItemView(const bll::ops::WorkspaceItem& item);

}  // namespace bll::views
