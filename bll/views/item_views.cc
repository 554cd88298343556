// Views of the operations' items.
#include "bll/views/item_views.h"

namespace bll::views {

namespace m = domain::models;
namespace ops = bll::ops;

namespace {

// The dereference needs no check: NewPackageJob answers null just for a null record, and &j.job is
// the address of a member. It leaves user and finished_size unfilled, so the item supplies both
// here.
PackageJob packageJobView(const ops::PackageJobItem& j) {
  PackageJob v = *NewPackageJob(&j.job);
  if (j.user) v.user = NewUser(&*j.user);
  v.finished_size = j.finished_size;
  return v;
}

// Works like packageJobView, but copies no finished_size, because a file job's size is already
// part of the record's own JSON.
FileJob fileJobView(const ops::FileJobItem& j) {
  FileJob v = *NewFileJob(&j.job);
  if (j.user) v.user = NewUser(&*j.user);
  return v;
}

std::optional<Workspace> workspaceView(const std::optional<m::Workspace>& w) {
  return w ? NewWorkspace(&*w) : std::nullopt;
}

}  // namespace

Package PackageView(const m::Package& p) {
  Package v;
  v.record = p;
  // These two times live inside the embedded record, where the view's own keys can't replace them,
  // so they are rewritten in the copy. The caller's p keeps its zeros.
  if (v.record.deletion) {
    v.record.deletion->deleted_at = ViewSeconds(v.record.deletion->deleted_at);
    v.record.deletion->real_delete_expires_at = ViewSeconds(v.record.deletion->real_delete_expires_at);
  }
  v.downloadable_at = ViewSeconds(p.downloadable_at);
  v.deleted_at = ViewSeconds(p.deleted_at);
  v.create_at = ViewSeconds(p.create_at);
  v.update_at = ViewSeconds(p.update_at);
  return v;
}

File FileView(const ops::FileItem& f) {
  File v;
  v.record = f.file;
  if (f.package) v.package = PackageView(*f.package);
  v.workspace = workspaceView(f.workspace);
  v.create_at = ViewSeconds(f.file.create_at);
  return v;
}

RichPackage RichPackageView(const ops::PackageItem& item) {
  RichPackage v;
  v.package = PackageView(item.package);
  if (item.workspace) {
    // The dereferences of v.package rely on the assignment above. The company hangs under the
    // workspace, so an item without a workspace shows neither.
    v.package->workspace = NewWorkspace(&item.workspace->workspace);
    if (item.workspace->company) v.package->workspace->company = NewCompany(&*item.workspace->company);
  }
  if (item.sender) v.sender = packageJobView(*item.sender);
  if (!item.receivers.empty()) {
    v.receivers.emplace();
    for (const auto& r : item.receivers) v.receivers->push_back(packageJobView(r));
  }
  if (item.job) v.job = packageJobView(*item.job);
  return v;
}

RichFile RichFileView(const ops::FileItem& item) {
  RichFile v;
  v.file = FileView(item);
  if (item.sender) v.sender = fileJobView(*item.sender);
  if (!item.receivers.empty()) {
    v.receivers.emplace();
    for (const auto& r : item.receivers) v.receivers->push_back(fileJobView(r));
  }
  if (item.job) v.job = fileJobView(*item.job);
  return v;
}

TransferTask TaskView(const ops::TaskItem& item) {
  TransferTask v = NewTransferTask(item.task);
  v.rt_bitrate = item.rt_bitrate;
  if (item.user) v.user = NewUser(&*item.user);
  if (item.file) {
    // FileView takes a whole item, so the file is wrapped in one without package or workspace. The
    // nested file then shows both as null, and the task carries them at its own level.
    ops::FileItem bare;
    bare.file = *item.file;
    v.file = FileView(bare);
  }
  if (item.package) v.package = PackageView(*item.package);
  v.workspace = workspaceView(item.workspace);
  return v;
}

User ListedUserView(const bll::ops::ListedUser& l) {
  User v = *NewUser(&l.user);
  v.security_group = l.group;
  return v;
}

Workspace WorkspaceItemView(const bll::ops::WorkspaceItem& item) {
  Workspace v = *NewWorkspace(&item.workspace);
  if (item.creater) v.creater = NewUser(&*item.creater);
  if (item.zone) v.zone = NewZone(*item.zone);
  // NewWorkspace does not take stat over from the record, so the figures shown are the item's.
  v.stat = item.stat;
  if (item.company) v.company = NewCompany(&*item.company);
  return v;
}

}  // namespace bll::views
