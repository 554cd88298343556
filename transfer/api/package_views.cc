// The package and file views, the request's record cache and the
// membership and role checks.
#include "transfer/api/package_views.h"

#include <algorithm>

#include "osvik/utils/log/log.h"
#include "transfer/models/common.h"

namespace transfer::api {

using nlohmann::json;

namespace {

// Turns package and file rows into the JSON that the routes answer with, joining them with job
// progress from the core and with user and project names. LocalCache keeps those records for one
// request, and the builders also accept a null cache. A missing user name leaves an empty string,
// while a failed read of the rows behind receivers or segments fails the view.
constexpr int kUpload = 1;
// Equal to 15 * 86400, fifteen days in seconds. It stands in when a hosted package has no delay of
// its own.
constexpr int64_t kHostedRealDeleteDefault = 1296000;

// A fault that carries a service error has a null status, so it never counts as missing here.
bool notExist(const Fault& f) { return f.status() != nullptr && models::IsNotExist(*f.status()); }

// Without a record the name and picture are empty strings, so all three keys are present either
// way.
json userJson(const std::string& id, const msg::UserInfoEx* info) {
  return json{{"id", id}, {"name", info ? info->name : ""}, {"pic_url", info ? info->pic_url : ""}};
}

// The user's record from the cache, or directly when the management service is used.
std::optional<msg::UserInfoEx> userInfo(const App& app, const std::string& id, LocalCache* cache) {
  if (id.empty()) return std::nullopt;
  // Lookup errors are dropped here because a name is optional in the views. The cache tests
  // use_manage_rpc itself; without a cache the test has to be made below.
  if (cache != nullptr) {
    auto u = cache->GetUserInfo(id);
    if (u.ok()) return std::move(u).value();
    return std::nullopt;
  }
  if (!app.settings().use_manage_rpc) return std::nullopt;
  auto u = app.manage->GetUserInfo(id);
  if (!u.ok() || !u->has_value()) return std::nullopt;
  return **u;
}

// These words can stand in deleted_by in place of a user id, so no name is looked up for them.
bool isMarker(const std::string& by) { return by == "admin" || by == "expires" || by == "expires_after_download"; }

}  // namespace

bool QueryFlag(const platform::http::Request& req, const char* name) { return req.Query(name) == "1"; }

// Absent and unknown are kept apart: no op gives 0, while op=copy gives nullopt. OperationNumber
// in records.cc gives 0 for both.
std::optional<int> QueryOperation(const platform::http::Request& req) {
  const std::string op = req.Query("op");
  if (op.empty()) return 0;
  if (op == "upload") return 1;
  if (op == "download") return 2;
  return std::nullopt;
}

Error ManageError(const Fault& f) {
  if (const Error* e = f.error()) return *e;
  return ErrInternalServiceAccessFailed;
}

// The lock is held during the remote call, so a second thread asking for the same id waits and
// then finds the stored record. Lookups of other users wait too, but project lookups have their
// own mutex. An unknown user is returned as kNotFound and not stored, so the next call asks again.
Outcome<msg::UserInfoEx> LocalCache::GetUserInfo(const std::string& id) {
  std::lock_guard<std::mutex> lock(users_mu_);
  if (auto it = users_.find(id); it != users_.end()) return it->second;
  if (!app_.settings().use_manage_rpc) return platform::Status(platform::Code::kNotFound, "can't get user info");
  auto u = app_.manage->GetUserInfo(id);
  if (!u.ok()) return ManageError(u.fault());
  if (!u->has_value()) return platform::Status(platform::Code::kNotFound, "can't get user info");
  users_[id] = **u;
  return **u;
}

Outcome<msg::Project> LocalCache::GetProject(const std::string& id) {
  std::lock_guard<std::mutex> lock(projects_mu_);
  if (auto it = projects_.find(id); it != projects_.end()) return it->second;
  if (!app_.settings().use_manage_rpc) return platform::Status(platform::Code::kNotFound, "can't get project info");
  auto p = app_.manage->GetProject(id);
  if (!p.ok()) return ManageError(p.fault());
  // The copy must be stored before the next line moves the record out.
  projects_[id] = *p;
  return std::move(p).value();
}

// Replaces a record already held under the same id, and spares a later GetProject the remote call.
void LocalCache::KeepProject(const msg::Project& project) {
  std::lock_guard<std::mutex> lock(projects_mu_);
  projects_[project.id] = project;
}

json BuildPackageState(const App& app, const PackageJobView& job, const models::Package& package, bool with_names,
                       LocalCache* cache) {
  const models::PackageJob& r = job.row;
  // Both finished states are shown as one, so clients see only kPackageJobFinished.
  int state = r.state == models::kPackageJobFinishedAll ? models::kPackageJobFinished : r.state;
  std::optional<msg::UserInfoEx> info;
  if (with_names && app.settings().use_manage_rpc) info = userInfo(app, r.user_id, cache);
  // A finished job reports the full package size instead of its own counter. With size 100,
  // finished_size 40 and state kPackageJobFinishedAll, the view shows 100 and kPackageJobFinished.
  return json{{"user", userJson(r.user_id, info ? &*info : nullptr)},
              {"start_time", r.start_at},
              {"finish_time", r.finish_at},
              {"finished_size", state == models::kPackageJobFinished ? package.size : job.finished_size},
              {"finished_times", r.finished_times},
              {"state", state}};
}

// An empty disable_by skips the lookup, and a failed lookup leaves by_name empty, so this view
// cannot fail.
json DisableView(const App& app, const models::PackageJob& job, LocalCache* cache) {
  std::string name;
  if (!job.disable_by.empty()) {
    if (auto u = userInfo(app, job.disable_by, cache)) name = u->name;
  }
  return json{{"by", job.disable_by}, {"at", job.disable_at}, {"by_name", name}};
}

Outcome<json> BuildApiPackage(const App& app, const models::Package& p, const models::PackageJob* job, bool with_sender,
                              bool with_receivers, LocalCache* cache) {
  std::optional<PackageJobView> uploader;
  // Reads the upload job at most once, since both the expiry and the sender may need it. A package
  // with no expiry and no sender asked for never reads it.
  auto readUploader = [&]() -> Outcome<> {
    if (uploader) return {};
    auto u = app.core->GetUploadPackageJob(p.id);
    if (!u.ok()) return u.fault();
    uploader = std::move(u).value();
    return {};
  };
  if (p.expires > 0) {
    if (auto s = readUploader(); !s.ok()) return s.fault();
  }
  json expiration{{"expires", p.expires}, {"expires_after_download", p.expires_after_download}};
  if (p.expires > 0) {
    // The uploader is set at this point because the same p.expires > 0 test loaded it above. A
    // result of 0 leaves the expire_at key out.
    int64_t at = app.core->PackageExpiresAt(p, &uploader->row);
    if (at != 0) expiration["expire_at"] = at;
  }
  // Some of these values are defaults replaced further down. is_read, is_disable and operation are
  // not touched again here, even when a job is given; the job supplies job_create_at alone.
  json v{{"id", p.id},
         {"title", p.title},
         {"notes", p.notes},
         {"project_id", p.project_id},
         {"project_name", ""},
         {"size", p.size},
         {"origin_size", p.origin_size},
         {"files_num", p.num_files},
         {"expiration", expiration},
         {"is_closed", p.is_closed},
         {"is_deleted", p.is_deleted},
         {"is_read", false},
         {"is_disable", false},
         {"receivers", nullptr},
         {"create_at", p.create_at},
         {"operation", ""},
         {"job_create_at", job ? json(job->create_at) : json(nullptr)}};
  if (p.is_deleted) {
    // Only hosted modes get a default delay and a final deletion time. With deleted_at 1000000 and
    // no delay of its own, a hosted package shows 1296000 and 2296000, and an enterprise one shows
    // 0 and 0.
    bool hosted = app.settings().mode != kModeEnterprise;
    int64_t delay = p.real_delete_expires;
    if (hosted && delay == 0) delay = kHostedRealDeleteDefault;
    v["deletion"] = json{{"deleted_by", p.deleted_by},
                         {"deleted_at", p.deleted_at},
                         {"deleted_by_name", ""},
                         {"real_delete_expires", delay},
                         {"real_delete_expires_at", hosted ? p.deleted_at + delay : 0}};
  }
  if (with_sender) {
    if (auto s = readUploader(); !s.ok()) return s.fault();
    v["sender"] = BuildPackageState(app, *uploader, p, true, cache);
  }
  if (with_receivers) {
    auto rows = models::GetDownloadPackageJobs(*app.db, p.id);
    if (!rows.ok()) return rows.status();
    auto jobs = app.core->GetPackageJobs(*rows);
    if (!jobs.ok()) return jobs.fault();
    json list = json::array();
    for (const auto& j : *jobs) list.push_back(BuildPackageState(app, j, p, true, cache));
    // With no receivers the key stays null rather than becoming an empty array.
    if (!list.empty()) v["receivers"] = std::move(list);
  }
  const bool named_deleter = p.is_deleted && !p.deleted_by.empty() && !isMarker(p.deleted_by);
  // The two paths treat a failed project read differently: with a cache project_name stays empty,
  // without one the whole view fails. v["deletion"] exists whenever named_deleter is true, because
  // that requires is_deleted.
  if (cache != nullptr) {
    if (auto pr = cache->GetProject(p.project_id); pr.ok()) v["project_name"] = pr->name;
    if (named_deleter) {
      if (auto u = cache->GetUserInfo(p.deleted_by); u.ok()) v["deletion"]["deleted_by_name"] = u->name;
    }
  } else if (app.settings().use_manage_rpc) {
    auto pr = app.manage->GetProject(p.project_id);
    if (!pr.ok()) return ManageError(pr.fault());
    v["project_name"] = pr->name;
    if (named_deleter) {
      if (auto u = userInfo(app, p.deleted_by, nullptr)) v["deletion"]["deleted_by_name"] = u->name;
    }
  }
  return v;
}

Outcome<json> BuildSegments(const App& app, const models::File& f) {
  json segs = json::array();
  // The stored upload segments are preferred, since they carry real states. A missing job, of the
  // package or of the file, falls through to the computed list; other errors are returned.
  auto up = models::GetUploadPackageJobUnscoped(*app.db, f.package_id);
  if (!up.ok() && !models::IsNotExist(up.status())) return up.status();
  if (up.ok()) {
    auto fj = app.core->GetFileJob(up->user_id, f.id, kUpload);
    if (!fj.ok() && !notExist(fj.fault())) return fj.fault();
    if (fj.ok()) {
      for (size_t i = 0; i < fj->segments.size(); ++i) {
        // Segment ids count from 1, so file f starts with f-1. The computed list below uses the
        // same numbering.
        segs.push_back({{"id", f.id + "-" + std::to_string(i + 1)},
                        {"size", fj->segments[i].size},
                        {"upload_state", fj->segments[i].state}});
      }
      return segs;
    }
  }
  uint64_t left = f.size;
  for (int i = 0; i < f.num_segs; ++i) {
    // The last segment takes whatever is left, and min keeps the unsigned remainder from wrapping
    // below zero. A size of 250 with seg_avg_size 100 and num_segs 3 gives 100, 100 and 50.
    uint64_t size = i + 1 == f.num_segs ? left : std::min(left, f.seg_avg_size);
    left -= size;
    segs.push_back({{"id", f.id + "-" + std::to_string(i + 1)}, {"size", size}, {"upload_state", 0}});
  }
  return segs;
}

json FileStateOf(const App& app, const std::string& user_id, const std::string& file_id, int operation,
                 LocalCache* cache) {
  auto fj = app.core->GetFileJob(user_id, file_id, operation);
  // Any failure, not just a missing job, gives the placeholder, and the user's name is not looked
  // up for it.
  if (!fj.ok()) {
    return json{{"user", userJson(user_id, nullptr)},
                {"start_time", 0},
                {"finish_time", 0},
                {"finished_size", 0},
                {"finished_times", 0},
                {"state", 0}};
  }
  auto info = userInfo(app, user_id, cache);
  const models::FileJob& r = fj->row;
  // Unlike BuildPackageState, the state and finished size are passed on as the row holds them.
  return json{{"user", userJson(user_id, info ? &*info : nullptr)},
              {"start_time", r.start_at},
              {"finish_time", r.finish_at},
              {"finished_size", r.finished_size},
              {"finished_times", r.finished_times},
              {"state", r.state}};
}

Outcome<json> BuildApiFile(const App& app, const models::File& f, bool with_sender, bool with_receivers, bool with_segs,
                           LocalCache* cache) {
  json v{{"id", f.id},
         {"name", f.name},
         {"size", f.size},
         {"type", f.type},
         {"path", f.path},
         {"abs_path", f.path_abs},
         {"mode", f.mode},
         {"composition", f.composition},
         {"origin_size", f.origin_size},
         {"encryption_type", f.encryption_type},
         {"encryption_block_size", f.encryption_block_size},
         {"digest_method", f.digest_method},
         {"digest", f.digest},
         {"project_id", f.project_id},
         {"create_at", f.create_at}};
  if (!f.package_id.empty()) v["package_id"] = f.package_id;
  if (with_segs) {
    auto segs = BuildSegments(app, f);
    if (!segs.ok()) return segs.fault();
    // The segments key is left out when the list is empty.
    if (!segs->empty()) v["segments"] = std::move(segs).value();
  }
  if (with_sender) {
    auto up = models::GetUploadPackageJobUnscoped(*app.db, f.package_id);
    // A failed read of the upload job only leaves sender out, whereas a failed read of the
    // receiver rows below fails the view.
    if (up.ok()) v["sender"] = FileStateOf(app, up->user_id, f.id, kUpload, cache);
  }
  if (with_receivers) {
    auto rows = models::GetDownloadPackageJobs(*app.db, f.package_id);
    if (!rows.ok()) return rows.status();
    json list = json::array();
    // Each receiver costs one file job lookup in the core, plus a user lookup when that job is
    // found.
    for (const auto& r : *rows) list.push_back(FileStateOf(app, r.user_id, f.id, 2, cache));
    if (!list.empty()) v["receivers"] = std::move(list);
  }
  return v;
}

}  // namespace transfer::api
