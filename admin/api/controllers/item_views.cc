// Views of the operations' items.
#include "admin/api/controllers/item_views.h"

namespace admin::api::controllers {

namespace m = domain::models;
namespace ops = bll::ops;

namespace {

// Builds the answer views in layers: helpers for jobs and workspaces, then PackageView and
// FileView, then the rich views and the task view, which add jobs and users around them. Optional
// parts are tested before they are read, and a part the item lacks stays unset in the view. The
// functions share no state and leave their input unchanged.
msg::PackageJob packageJobView(const ops::PackageJobItem& j) {
  msg::PackageJob v = *msg::NewPackageJob(&j.job);
  if (j.user) v.user = msg::NewUser(&*j.user);
  v.finished_size = j.finished_size;
  return v;
}

msg::FileJob fileJobView(const ops::FileJobItem& j) {
  msg::FileJob v = *msg::NewFileJob(&j.job);
  if (j.user) v.user = msg::NewUser(&*j.user);
  return v;
}

std::optional<msg::Workspace> workspaceView(const std::optional<m::Workspace>& w) {
  return w ? msg::NewWorkspace(&*w) : std::nullopt;
}

}  // namespace

msg::Package PackageView(const m::Package& p) {
  msg::Package v;
  v.record = p;
  // The deletion times are converted inside the view's own copy of the record, so p keeps its
  // stored values. The four times below go to fields of the view instead, and the record's own
  // four stay as they were.
  if (v.record.deletion) {
    v.record.deletion->deleted_at = msg::ViewSeconds(v.record.deletion->deleted_at);
    v.record.deletion->real_delete_expires_at = msg::ViewSeconds(v.record.deletion->real_delete_expires_at);
  }
  v.downloadable_at = msg::ViewSeconds(p.downloadable_at);
  v.deleted_at = msg::ViewSeconds(p.deleted_at);
  v.create_at = msg::ViewSeconds(p.create_at);
  v.update_at = msg::ViewSeconds(p.update_at);
  return v;
}

msg::File FileView(const ops::FileItem& f) {
  msg::File v;
  v.record = f.file;
  if (f.package) v.package = PackageView(*f.package);
  v.workspace = workspaceView(f.workspace);
  v.create_at = msg::ViewSeconds(f.file.create_at);
  return v;
}

msg::RichPackage RichPackageView(const ops::PackageItem& item) {
  msg::RichPackage v;
  v.package = PackageView(item.package);
  if (item.workspace) {
    v.package->workspace = msg::NewWorkspace(&item.workspace->workspace);
    // The lines above have just set the package and its workspace, which is what makes this chain
    // of dereferences valid. The company hangs under the workspace, so without a workspace there
    // is none.
    if (item.workspace->company) v.package->workspace->company = msg::NewCompany(&*item.workspace->company);
  }
  if (item.sender) v.sender = packageJobView(*item.sender);
  // With no receivers the field stays unset instead of becoming an empty list.
  if (!item.receivers.empty()) {
    v.receivers.emplace();
    for (const auto& r : item.receivers) v.receivers->push_back(packageJobView(r));
  }
  if (item.job) v.job = packageJobView(*item.job);
  return v;
}

msg::RichFile RichFileView(const ops::FileItem& item) {
  msg::RichFile v;
  // FileView already takes the package and workspace from the item, so only the jobs are added
  // here.
  v.file = FileView(item);
  if (item.sender) v.sender = fileJobView(*item.sender);
  if (!item.receivers.empty()) {
    v.receivers.emplace();
    for (const auto& r : item.receivers) v.receivers->push_back(fileJobView(r));
  }
  if (item.job) v.job = fileJobView(*item.job);
  return v;
}

msg::TransferTask TaskView(const ops::TaskItem& item) {
  msg::TransferTask v = msg::NewTransferTask(item.task);
  v.rt_bitrate = item.rt_bitrate;
  if (item.user) v.user = msg::NewUser(&*item.user);
  if (item.file) {
    // FileView wants a FileItem, so the task's file is wrapped in one without package or
    // workspace. Those two go on the task view itself below, not under the file.
    ops::FileItem bare;
    bare.file = *item.file;
    v.file = FileView(bare);
  }
  if (item.package) v.package = PackageView(*item.package);
  v.workspace = workspaceView(item.workspace);
  return v;
}

}  // namespace admin::api::controllers
