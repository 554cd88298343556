// The company's views of the operations' items.
#include "company/api/controllers/item_views.h"

#include "bll/views/item_views.h"

namespace company::api::controllers {

namespace m = domain::models;
namespace ops = bll::ops;

namespace {

// Builds the company's JSON views in two ways. Package, file and task views start from the
// platform's JSON and have their user and workspace parts overwritten; listed users and workspaces
// are filled as typed views and converted on return. In the overwritten views a missing user or
// workspace becomes JSON null, so its key stays present.
msg::Json userView(const std::optional<m::User>& u) { return u ? msg::Json(*msg::NewUser(&*u)) : msg::Json(); }

msg::Json workspaceView(const std::optional<m::Workspace>& w) {
  return w ? msg::Json(*msg::NewWorkspace(&*w)) : msg::Json();
}

// The users of the job views under `key` (one view, or a list).
template <class Item>
void patchUsers(msg::Json& j, const char* key, const std::optional<Item>& one, const std::vector<Item>& many) {
  // The contains test matters because operator[] on a missing key would insert it, and a part the
  // platform's view left out would appear.
  if (one && j.contains(key)) j[key]["user"] = userView(one->user);
  if (!many.empty() && j.contains(key)) {
    // Users are matched by position: many[1] goes into element 1 of the list, so the platform's
    // view must keep the order and number of the items.
    for (size_t i = 0; i < many.size(); ++i) j[key][i]["user"] = userView(many[i].user);
  }
}

}  // namespace

msg::Json RichPackageView(const ops::PackageItem& item) {
  msg::Json j = bll::views::RichPackageView(item);
  // Stays empty when the item has no workspace entry, which the next step writes as null.
  std::optional<m::Workspace> ws;
  if (item.workspace) ws = item.workspace->workspace;
  j["package"]["workspace"] = workspaceView(ws);
  // The item type is spelled out because it cannot be deduced from `{}` or std::nullopt.
  patchUsers<ops::PackageJobItem>(j, "sender", item.sender, {});
  patchUsers<ops::PackageJobItem>(j, "receivers", std::nullopt, item.receivers);
  patchUsers<ops::PackageJobItem>(j, "job", item.job, {});
  return j;
}

msg::Json RichFileView(const ops::FileItem& item) {
  msg::Json j = bll::views::RichFileView(item);
  j["file"]["workspace"] = workspaceView(item.workspace);
  patchUsers<ops::FileJobItem>(j, "sender", item.sender, {});
  patchUsers<ops::FileJobItem>(j, "receivers", std::nullopt, item.receivers);
  patchUsers<ops::FileJobItem>(j, "job", item.job, {});
  return j;
}

msg::Json TaskView(const ops::TaskItem& item) {
  msg::Json j = bll::views::TaskView(item);
  j["user"] = userView(item.user);
  j["workspace"] = workspaceView(item.workspace);
  return j;
}

msg::Json ListedUserView(const bll::ops::ListedUser& listed) {
  msg::User view = *msg::NewUser(&listed.user);
  // NewUser is given the user record alone, so the group that comes beside it is added afterwards.
  view.security_group = listed.group;
  return view;
}

msg::Json WorkspaceItemView(const bll::ops::WorkspaceItem& item) {
  msg::Workspace view = *msg::NewWorkspace(&item.workspace);
  view.stat = item.stat;
  // Each expansion is tested before it is dereferenced; an absent one leaves the field as
  // NewWorkspace set it.
  if (item.creater) view.creater = msg::NewUser(&*item.creater);
  if (item.zone) view.zone = msg::NewZone(*item.zone);
  if (item.company) view.company = msg::NewCompany(*item.company);
  return view;
}

}  // namespace company::api::controllers
