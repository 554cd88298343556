// Views of the report rows.
#include "admin/api/controllers/report_views.h"

#include "admin/api/views.h"

namespace admin::api::controllers {

namespace m = domain::models;

namespace {

// Turns report rows into JSON: a typed view is filled and converted, and "user" is written last,
// over the converted object, because its shape depends on the row. userOf gives zero times for a
// found and a missing user alike.
msg::Json userOf(const std::optional<m::User>& user) {
  if (!user) return msg::Json{{"create_at", 0}, {"update_at", 0}, {"security_group", nullptr}};
  msg::User v = *msg::NewUser(&*user);
  v.create_at = 0;
  v.update_at = 0;
  return v;
}

}  // namespace

msg::Json PackageJobRowView(const bll::PackageJobRow& row) {
  msg::PackageJobV2 v = *msg::NewPackageJobV2(&row.job);
  if (row.package) {
    v.package = msg::ReportPackage(*row.package);
    // The workspace sits under the package here; in a file-job row it stands beside it.
    v.package->workspace = row.workspace ? msg::NewWorkspace(&*row.workspace) : std::nullopt;
  }
  v.average_speed = row.figures.average_speed;
  v.ip_addrs = row.figures.ip_addrs;
  v.sender = row.sender;
  v.recipients = row.recipients;
  msg::Json j = v;
  // A user that was looked up but not found still gets userOf's short view; without a lookup,
  // "user" stays as the conversion left it.
  if (row.user_read) j["user"] = userOf(row.user);
  return j;
}

msg::Json FileJobRowView(const bll::FileJobRow& row) {
  msg::FileJobV2 v = msg::NewFileJobV2(row.job);
  v.ip_addrs = row.figures.ip_addrs;
  v.average_speed = row.figures.average_speed;
  // Joined() is the only guard for the dereference of row.package below, so it must imply a
  // package.
  if (row.Joined()) {
    v.package = msg::ReportPackage(*row.package);
    v.sender = row.sender;
    v.recipients = row.recipients;
    if (row.file) v.file = msg::ReportFile(*row.file);
    v.workspace = row.workspace ? msg::NewWorkspace(&*row.workspace) : std::nullopt;
  }
  msg::Json j = v;
  if (row.Joined() && row.user) j["user"] = userOf(row.user);
  return j;
}

}  // namespace admin::api::controllers
