// Notification producers (under the package-job hub) and the pool's
// handler that completes and sends each record.
#include "transfer/service/misc/notification.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/service/core/operation.h"

namespace transfer::misc {

namespace {

// A state member of a job: its user, times, finished bytes and count.
TransferState stateOf(const core::PackageJob& job) {
  // The user's name, picture and the state member keep their defaults here. The name is looked up
  // later, on the pool, by fetchUserNames().
  TransferState s;
  s.user.id = job.row.user_id;
  s.start_time = job.row.start_at;
  s.finish_time = job.row.finish_at;
  s.finished_size = job.FinishedSize();
  s.finished_times = job.row.finished_times;
  return s;
}

// Fills only what every record shares. package.create_at stays 0, and notify() takes that as the
// sign to load the rest of the view from the database, so a producer needs no more than the
// package id.
NotificationPackageEvent bare(const char* type, std::vector<std::string> users, int64_t time,
                              const std::string& package_id) {
  NotificationPackageEvent ev;
  ev.ev_type = type;
  ev.users = std::move(users);
  ev.ev_time = time;
  ev.package.id = package_id;
  return ev;
}

}  // namespace

NotificationManage::NotificationManage(platform::db::Db* db, const rpc::Manage* manage, WatcherOptions options, int n)
    : db_(db),
      manage_(manage),
      options_(std::move(options)),
      pool_(n, [this](NotificationPackageEvent ev) { return notify(std::move(ev)); }) {}

// Members are destroyed in reverse order of declaration, so pool_ goes first, while the counters
// and options its handlers use still exist.
NotificationManage::~NotificationManage() = default;

void NotificationManage::Input(NotificationPackageEvent ev) { input(std::move(ev)); }

void NotificationManage::input(NotificationPackageEvent ev) {
  // Copied before the event is moved into the pool, because the log line below still needs it.
  const std::string type = ev.ev_type;
  if (auto s = pool_.PutNoWait(std::move(ev)); !s.ok()) {
    counters_.Dropped();
    OSVIK_ERRORF("notification %s dropped: %s\n", type, s.message());
    return;
  }
  // Counted after the hand-over, so a handler may already be working on the event, and a snapshot
  // taken in between can show its failure before its queueing.
  counters_.Queued();
}

void NotificationManage::OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) {
  // "new" is meant for receivers, so an upload job announces nothing.
  if (operation == core::kOperationUpload) return;
  auto p = models::GetPackage(*db_, package_id);
  if (!p.ok()) {
    OSVIK_ERRORF("notification of new job %s/%s: %s\n", user_id, package_id, p.status().message());
    return;
  }
  // A package that is not downloadable yet is skipped here. OnPackageBecomeDownloadable() later
  // sends "new" to the users of its download jobs.
  if (!p->is_downloadable) return;
  input(bare(kNtNew, {user_id}, options_.Now(), package_id));
}

// The event goes to the uploader, while the state inside describes the downloader. If B starts on
// A's package, users is {A} and start_downloading.user.id is B.
void NotificationManage::OnPackageJobStart(const core::PackageJob& job) {
  if (job.row.operation != core::kOperationDownload) return;
  auto up = models::GetUploadPackageJobUnscoped(*db_, job.row.package_id);
  // Without an upload job there is no one to address, so the event ends here without a log line.
  if (!up.ok()) return;
  NotificationPackageEvent ev = bare(kNtStartDownloading, {up->user_id}, job.row.start_at, job.row.package_id);
  ev.start_downloading = stateOf(job);
  input(std::move(ev));
}

// A finished upload gives one event, a finished download two. If B finishes A's package, B gets
// finish_own_download and A gets finish_downloading, both carrying B's state.
void NotificationManage::OnPackageJobFinish(const core::PackageJob& job) {
  const bool upload = job.row.operation == core::kOperationUpload;
  NotificationPackageEvent own = bare(upload ? kNtFinishOwnUpload : kNtFinishOwnDownload, {job.row.user_id},
                                      job.row.finish_at, job.row.package_id);
  (upload ? own.finish_own_upload : own.finish_own_download) = stateOf(job);
  input(std::move(own));
  if (job.row.operation != core::kOperationDownload) return;
  // A package already attached to the job saves the query. Only without one does the database
  // decide whether the uploader is still told.
  if (!job.package && !models::GetPackageUnscoped(*db_, job.row.package_id).ok()) return;
  auto up = models::GetUploadPackageJobUnscoped(*db_, job.row.package_id);
  if (!up.ok()) return;
  NotificationPackageEvent ev = bare(kNtFinishDownloading, {up->user_id}, job.row.finish_at, job.row.package_id);
  ev.finish_downloading = stateOf(job);
  input(std::move(ev));
}

// One event names all removed users. The remover goes into recv_deleted_by, not deleted_by, which
// tells the loss of a receiver's place from the deletion of the package itself.
void NotificationManage::OnPackageReceiversRemoved(const std::string& package_id,
                                                   const std::vector<std::string>& user_ids,
                                                   const std::string& by_user_id) {
  if (user_ids.empty()) return;
  NotificationPackageEvent ev = bare(kNtDownloadPkgDelete, user_ids, options_.Now(), package_id);
  ev.download_pkg_delete.emplace();
  ev.download_pkg_delete->recv_deleted_by.emplace();
  ev.download_pkg_delete->recv_deleted_by->id = by_user_id;
  input(std::move(ev));
}

// The context already carries the package and its jobs, so the full view is built here instead of
// being left to notify(). Uploader and receivers get separate types but the same reason and time.
void NotificationManage::OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) {
  const int64_t now = options_.Now();
  const DeleteReason reason = DeleteReasonOf(ctx.deleted_by);
  const EventPackage view = BuildEventPackage(ctx.package, ctx.upload_job);
  NotificationPackageEvent up = bare(kNtUploadPkgDelete, {ctx.upload_job.user_id}, now, ctx.package.id);
  up.package = view;
  up.upload_pkg_delete = reason;
  input(std::move(up));
  // A package without download jobs has no receivers to tell, so only the uploader's event is
  // queued.
  if (ctx.download_jobs.empty()) return;
  std::vector<std::string> users;
  for (const models::PackageJob& j : ctx.download_jobs) users.push_back(j.user_id);
  NotificationPackageEvent down = bare(kNtDownloadPkgDelete, std::move(users), now, ctx.package.id);
  down.package = view;
  down.download_pkg_delete = reason;
  input(std::move(down));
}

// Makes up for the "new" events that OnPackageJobCreate() held back while the package was not
// downloadable. A single event addresses all download jobs.
void NotificationManage::OnPackageBecomeDownloadable(const core::PackageJob& upload_job) {
  if (upload_job.row.operation == core::kOperationDownload) return;
  auto jobs = models::GetDownloadPackageJobs(*db_, upload_job.row.package_id);
  if (!jobs.ok()) {
    OSVIK_ERRORF("notification of downloadable %s: %s\n", upload_job.row.package_id, jobs.status().message());
    return;
  }
  std::vector<std::string> users;
  for (const models::PackageJob& j : *jobs) users.push_back(j.user_id);
  input(bare(kNtNew, std::move(users), options_.Now(), upload_job.row.package_id));
}

// A failed lookup and an unknown user both give an empty name, so the notification still goes out,
// just without it.
std::string NotificationManage::userName(const std::string& user_id) {
  auto user = manage_->GetUserInfo(user_id);
  if (!user.ok() || !user->has_value()) return {};
  return (*user)->name;
}

// Names at most two users: the package's sender and the one the event is about. Needs a non-null
// manage_, which notify() checks before calling.
void NotificationManage::fetchUserNames(NotificationPackageEvent& ev) {
  if (ev.package.sender) ev.package.sender->user.name = userName(ev.package.sender->user.id);
  msg::UserInfo* subject = nullptr;
  if (TransferState* s = ev.StateOfType()) {
    subject = &s->user;
  } else if (ev.ev_type == kNtUploadPkgDelete || ev.ev_type == kNtDownloadPkgDelete) {
    auto& reason = ev.ev_type == kNtUploadPkgDelete ? ev.upload_pkg_delete : ev.download_pkg_delete;
    // For a deletion by an administrator or by expiry neither user is set, so subject stays null
    // and no second lookup is made.
    if (reason && reason->recv_deleted_by) {
      subject = &*reason->recv_deleted_by;
    } else if (reason && reason->deleted_by) {
      subject = &*reason->deleted_by;
    }
  }
  if (subject != nullptr) subject->name = userName(subject->id);
}

platform::Status NotificationManage::notify(NotificationPackageEvent ev) {
  if (ev.package.create_at == 0) {
    auto package = models::GetPackageUnscoped(*db_, ev.package.id);
    // A package or upload job that can't be read ends the event quietly. OK is returned and no
    // counter moves.
    if (!package.ok()) return {};
    auto up = models::GetUploadPackageJobUnscoped(*db_, ev.package.id);
    if (!up.ok()) return {};
    ev.package = BuildEventPackage(*package, *up);
  }
  // Must come before fetchUserNames() and the send, which both dereference manage_.
  if (!options_.use_manage_rpc || manage_ == nullptr) return {};
  fetchUserNames(ev);
  const std::string text = ev.String();
  auto sent = manage_->NotifyPackageEvent(nlohmann::json::parse(text));
  if (!sent.ok()) {
    counters_.Failed();
    OSVIK_ERRORF("Notify '%s' failed, %s\n", text, sent.fault().ToString());
    // The failure has been counted and logged, so the handler still reports OK. The event is not
    // queued again here.
    return {};
  }
  OSVIK_INFOF("Notify '%s' ok\n", text);
  return {};
}

}  // namespace transfer::misc
