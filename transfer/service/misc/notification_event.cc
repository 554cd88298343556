// JSON of the "/pkg_events" body, in the key order the management service
// documents.
#include "transfer/service/misc/notification_event.h"

#include <nlohmann/json.hpp>

#include "transfer/service/core/package_expires.h"

namespace transfer::misc {

namespace {

using ojson = nlohmann::ordered_json;

ojson userJson(const msg::UserInfo& u) { return ojson{{"id", u.id}, {"name", u.name}, {"pic_url", u.pic_url}}; }

// Shared by the package's sender and the four progress members, so a key added here shows up in
// all of them.
ojson stateJson(const TransferState& s) {
  return ojson{{"user", userJson(s.user)},         {"start_time", s.start_time},         {"finish_time", s.finish_time},
               {"finished_size", s.finished_size}, {"finished_times", s.finished_times}, {"state", s.state}};
}

// An absent value becomes an explicit null, which keeps its key in the output.
ojson optUser(const std::optional<msg::UserInfo>& u) { return u ? userJson(*u) : ojson(nullptr); }
ojson optInt(const std::optional<int>& v) { return v ? ojson(*v) : ojson(nullptr); }

// An expired package gives deleted_by null, expired 1, admin null and recv_deleted_by null.
ojson reasonJson(const DeleteReason& r) {
  return ojson{{"deleted_by", optUser(r.deleted_by)},
               {"expired", optInt(r.expired)},
               {"admin", optInt(r.admin)},
               {"recv_deleted_by", optUser(r.recv_deleted_by)}};
}

// ordered_json writes keys in the order they are inserted, so the order of the entries and of the
// assignments below is the order in the text.
ojson packageJson(const EventPackage& p) {
  ojson j{{"id", p.id},
          {"title", p.title},
          {"notes", p.notes},
          {"project_id", p.project_id},
          {"project_name", ""},
          {"size", p.size},
          {"origin_size", p.origin_size},
          {"files_num", p.files_num},
          {"is_closed", p.is_closed},
          {"is_deleted", p.is_deleted},
          {"is_read", false},
          {"is_disable", false}};
  // Inserted at this point so that it lands between "is_disable" and "receivers". Without a sender
  // the key is missing, not null.
  if (p.sender) j["sender"] = stateJson(*p.sender);
  j["receivers"] = nullptr;
  j["create_at"] = p.create_at;
  j["operation"] = "";
  j["job_create_at"] = nullptr;
  return j;
}

}  // namespace

// Whatever matches none of the known words is taken as a user id. A new system reason therefore
// needs its own test before the last branch, or it would be reported as a user and looked up by
// name.
DeleteReason DeleteReasonOf(const std::string& deleter) {
  DeleteReason r;
  if (deleter == "admin" || deleter == "manager") {
    r.admin = 1;
  } else if (deleter == core::kExpiresReason || deleter == core::kExpiresAfterDownloadReason) {
    r.expired = 1;
  } else {
    r.deleted_by.emplace();
    // Only the id is known here. fetchUserNames() adds the name before sending.
    r.deleted_by->id = deleter;
  }
  return r;
}

// The uploader becomes the sender, with only the id set, so the sender's times and sizes are
// written as 0. Copying create_at also marks the view as complete: notify() reloads any view where
// it is 0.
EventPackage BuildEventPackage(const models::Package& package, const models::PackageJob& upload_job) {
  EventPackage p;
  p.id = package.id;
  p.title = package.title;
  p.notes = package.notes;
  p.project_id = package.project_id;
  p.size = package.size;
  p.origin_size = package.origin_size;
  p.files_num = package.num_files;
  p.is_closed = package.is_closed;
  p.is_deleted = package.is_deleted;
  p.sender.emplace();
  p.sender->user.id = upload_job.user_id;
  p.create_at = package.create_at;
  return p;
}

// Both the type and its matching member must be there. Types such as "new" or the deletions give
// null, and so does a progress type whose member was not filled. The pointer leads into this event
// and is valid only as long as that member is.
TransferState* NotificationPackageEvent::StateOfType() {
  if (ev_type == kNtFinishOwnUpload && finish_own_upload) return &*finish_own_upload;
  if (ev_type == kNtFinishOwnDownload && finish_own_download) return &*finish_own_download;
  if (ev_type == kNtStartDownloading && start_downloading) return &*start_downloading;
  if (ev_type == kNtFinishDownloading && finish_downloading) return &*finish_downloading;
  return nullptr;
}

std::string NotificationPackageEvent::String() const { return EncodeNotification(*this); }

// A "new" event has just users, ev_type, ev_time, package and a null transfer_error. The other
// optional members add their key only when set, whatever ev_type says.
std::string EncodeNotification(const NotificationPackageEvent& ev) {
  ojson j{{"users", ev.users}, {"ev_type", ev.ev_type}, {"ev_time", ev.ev_time}, {"package", packageJson(ev.package)}};
  if (ev.finish_own_upload) j["finish_own_upload"] = stateJson(*ev.finish_own_upload);
  if (ev.finish_own_download) j["finish_own_download"] = stateJson(*ev.finish_own_download);
  if (ev.start_downloading) j["start_downloading"] = stateJson(*ev.start_downloading);
  if (ev.finish_downloading) j["finish_downloading"] = stateJson(*ev.finish_downloading);
  if (ev.upload_pkg_delete) j["upload_pkg_delete"] = reasonJson(*ev.upload_pkg_delete);
  if (ev.download_pkg_delete) j["download_pkg_delete"] = reasonJson(*ev.download_pkg_delete);
  if (ev.transfer_error) {
    j["transfer_error"] = ojson{{"package_id", ev.transfer_error->package_id},
                                {"operation", ev.transfer_error->operation},
                                {"errno", ev.transfer_error->err_no},
                                {"errmsg", ev.transfer_error->errmsg}};
  } else {
    // Unlike the members above, this key is written even when there is no error.
    j["transfer_error"] = nullptr;
  }
  return j.dump();
}

}  // namespace transfer::misc
