// Package events: producers under the package-job hub, one consumer that
// completes and stores them, and the poll that takes a user's list.
#include "transfer/service/misc/package_events.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/package_expires.h"

namespace transfer::misc {

namespace {

using ojson = nlohmann::ordered_json;

ojson packageUserJson(const msg::UserInfo& u) { return ojson{{"id", u.id}, {"name", u.name}, {"pic_url", u.pic_url}}; }

// Missing keys become empty strings. A key holding something other than a string throws, which
// DecodeEvent() turns into kInvalid.
msg::UserInfo userOf(const nlohmann::json& j) {
  msg::UserInfo u;
  u.id = j.value("id", std::string());
  u.name = j.value("name", std::string());
  u.pic_url = j.value("pic_url", std::string());
  return u;
}

bool isExpiry(const std::string& deleter) {
  return deleter == core::kExpiresReason || deleter == core::kExpiresAfterDownloadReason;
}

}  // namespace

// Optional parts are left out instead of written as null, and DecodeEvent() reads a missing part
// back as its default. A key changed here has to change there too, since stored events pass
// through both.
std::string EncodeEvent(const Event& ev) {
  ojson j{{"topic", ev.topic}, {"time", ev.time}};
  if (ev.pkg) {
    const PackageEvent& p = *ev.pkg;
    ojson pj{{"package_id", p.package_id}, {"project_id", p.project_id}, {"operation", p.operation}, {"type", p.type}};
    if (!p.add_files.empty()) pj["add_files"] = p.add_files;
    if (p.start_downloading) pj["start_downloading"] = packageUserJson(*p.start_downloading);
    if (p.finish_downloading) pj["finish_downloading"] = packageUserJson(*p.finish_downloading);
    if (p.expired_soon) pj["expired_soon"] = *p.expired_soon;
    j["pkg"] = std::move(pj);
  }
  return j.dump();
}

platform::Status DecodeEvent(const std::string& text, Event* ev) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // the next check rejects it along with arrays and plain values.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return {platform::Code::kInvalid, "package event: not a JSON object"};
  try {
    // Decoded into a local first, so *ev is left untouched when a later member has the wrong type.
    Event out;
    out.topic = j.value("topic", std::string());
    out.time = j.value("time", int64_t{0});
    // A null "pkg" counts as absent. Any other value that is not an object makes value() throw and
    // ends as kInvalid.
    if (auto it = j.find("pkg"); it != j.end() && !it->is_null()) {
      const nlohmann::json& pj = *it;
      PackageEvent p;
      p.package_id = pj.value("package_id", std::string());
      p.project_id = pj.value("project_id", std::string());
      p.operation = pj.value("operation", 0);
      p.type = pj.value("type", std::string());
      if (auto f = pj.find("add_files"); f != pj.end() && !f->is_null())
        p.add_files = f->get<std::vector<std::string>>();
      if (auto u = pj.find("start_downloading"); u != pj.end() && u->is_object()) p.start_downloading = userOf(*u);
      if (auto u = pj.find("finish_downloading"); u != pj.end() && u->is_object()) p.finish_downloading = userOf(*u);
      if (auto e = pj.find("expired_soon"); e != pj.end() && !e->is_null()) p.expired_soon = e->get<int>();
      out.pkg = std::move(p);
    }
    *ev = std::move(out);
  } catch (const nlohmann::json::exception& e) {
    return {platform::Code::kInvalid, std::string("package event: ") + e.what()};
  }
  return {};
}

// Records pass through two queues: put() fills hand_over_, whose callback moves each one into
// queue_, whose callback stores it. Producers touch only the first, so the database, name and
// Redis work of store() stays off their threads.
PackageEventManage::PackageEventManage(platform::db::Db* db, std::shared_ptr<osvik::cache::RedisPool> redis,
                                       const rpc::Manage* manage, WatcherOptions options)
    : db_(db),
      redis_(std::move(redis)),
      manage_(manage),
      options_(std::move(options)),
      queue_(kPackageEventsQueue, [this](Record& r) { store(r); }),
      hand_over_(kHandOverBacklog, [this](Record& r) { queue_.Put(std::move(r)); }) {}

PackageEventManage::~PackageEventManage() = default;

// The common end of all producers. It sets ev.pkg every time, and store() relies on that when it
// dereferences it.
void PackageEventManage::put(const std::string& user_id, int64_t time, PackageEvent pe) {
  Record r;
  r.user_id = user_id;
  r.ev.time = time;
  r.ev.pkg = std::move(pe);
  // A wait of 0 ms keeps the job's thread from being held up. When there is no room the event is
  // dropped, counted and logged.
  if (!hand_over_.PutFor(std::move(r), std::chrono::milliseconds(0))) {
    counters_.Dropped();
    OSVIK_ERRORF("package event for %s given up: %zu events wait for the writer\n", user_id, kHandOverBacklog);
    return;
  }
  counters_.Queued();
}

void PackageEventManage::OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) {
  if (operation == core::kOperationUpload) return;
  // Taken before the query, so the event carries the time of the job's creation and not that of
  // the answer.
  const int64_t now = options_.Now();
  auto p = models::GetPackage(*db_, package_id);
  if (!p.ok()) {
    OSVIK_ERRORF("package event of new job %s/%s: %s\n", user_id, package_id, p.status().message());
    return;
  }
  // Receivers of a package that is not ready hear of it later, through
  // OnPackageBecomeDownloadable().
  if (!p->is_downloadable) return;
  PackageEvent pe;
  pe.package_id = package_id;
  pe.operation = operation;
  pe.type = kEvNew;
  put(user_id, now, std::move(pe));
}

// Queues one record per receiver, each with the complete list of file ids. Two receivers and three
// files give two records of three ids.
void PackageEventManage::OnPackageJobAddFiles(const std::string& package_id, const std::vector<std::string>& receivers,
                                              int operation, const std::vector<models::File>& files) {
  if (operation == core::kOperationUpload) return;
  const int64_t now = options_.Now();
  std::vector<std::string> ids;
  ids.reserve(files.size());
  for (const models::File& f : files) ids.push_back(f.id);
  for (const std::string& user : receivers) {
    PackageEvent pe;
    pe.package_id = package_id;
    pe.operation = operation;
    pe.type = kEvAddFiles;
    // Copied, not moved, because the next receiver needs the same list.
    pe.add_files = ids;
    put(user, now, std::move(pe));
  }
}

// Tells the uploader that someone started or finished a download. The record goes into the
// uploader's list, while the member named like the type holds the downloader.
void PackageEventManage::downloadEvent(const core::PackageJob& job, const char* type, int64_t time) {
  if (job.row.operation == core::kOperationUpload) return;
  auto up = models::GetUploadPackageJobUnscoped(*db_, job.row.package_id);
  if (!up.ok()) return;
  PackageEvent pe;
  pe.package_id = job.row.package_id;
  // The operation is seen from the recipient's side: the uploader knows the package as an upload,
  // although the job that caused the event is a download.
  pe.operation = core::kOperationUpload;
  pe.type = type;
  msg::UserInfo who;
  who.id = job.row.user_id;
  // Converting to std::string compares the text. Comparing the two char pointers would only
  // compare addresses.
  if (type == std::string(kEvStartDownloading)) {
    pe.start_downloading = who;
  } else {
    pe.finish_downloading = who;
  }
  put(up->user_id, time, std::move(pe));
}

void PackageEventManage::OnPackageJobStart(const core::PackageJob& job) {
  // The time is the one stored in the job's row, not the current one, so it agrees with what the
  // job itself shows.
  downloadEvent(job, kEvStartDownloading, job.row.start_at);
}

void PackageEventManage::OnPackageJobFinish(const core::PackageJob& job) {
  downloadEvent(job, kEvFinishDownloading, job.row.finish_at);
}

// Goes to the upload job's own user and names no downloader, so fillInfo() has no name to look up
// for it.
void PackageEventManage::OnPackageJobFinishAll(const core::PackageJob& upload_job) {
  if (upload_job.row.operation == core::kOperationDownload) return;
  PackageEvent pe;
  pe.package_id = upload_job.row.package_id;
  pe.operation = upload_job.row.operation;
  pe.type = kEvFinishedAll;
  put(upload_job.row.user_id, upload_job.row.finish_all_at, std::move(pe));
}

// Each removed user gets a separate record, since the lists are kept per user. The id of the
// remover is not used, so the event does not say who did it.
void PackageEventManage::OnPackageReceiversRemoved(const std::string& package_id,
                                                   const std::vector<std::string>& user_ids, const std::string&) {
  for (const std::string& user : user_ids) {
    OSVIK_DEBUGF("on package receiver remove, event for %s\n", user);
    PackageEvent pe;
    pe.package_id = package_id;
    pe.operation = core::kOperationDownload;
    pe.type = kEvDeleted;
    put(user, options_.Now(), std::move(pe));
  }
}

// Uploader and receivers get the same type and time, but each record takes the operation from its
// own job. An uploader A with receivers B and C gives three records, A's marked as upload.
void PackageEventManage::OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) {
  const int64_t now = options_.Now();
  // Only the two expiry reasons give kEvExpired. A deletion by a user, "admin" or "manager" gives
  // kEvDeleted.
  const char* type = isExpiry(ctx.deleted_by) ? kEvExpired : kEvDeleted;
  auto one = [&](const models::PackageJob& job) {
    PackageEvent pe;
    pe.package_id = ctx.package.id;
    pe.operation = job.operation;
    pe.type = type;
    put(job.user_id, now, std::move(pe));
  };
  one(ctx.upload_job);
  for (const models::PackageJob& job : ctx.download_jobs) one(job);
}

// Sends the "new" events that OnPackageJobCreate() held back, one for each download job that
// exists by now.
void PackageEventManage::OnPackageBecomeDownloadable(const core::PackageJob& upload_job) {
  if (upload_job.row.operation == core::kOperationDownload) return;
  auto jobs = models::GetDownloadPackageJobs(*db_, upload_job.row.package_id);
  if (!jobs.ok()) {
    OSVIK_ERRORF("package event of downloadable %s: %s\n", upload_job.row.package_id, jobs.status().message());
    return;
  }
  for (const models::PackageJob& job : *jobs) {
    PackageEvent pe;
    pe.package_id = upload_job.row.package_id;
    pe.operation = core::kOperationDownload;
    pe.type = kEvNew;
    put(job.user_id, options_.Now(), std::move(pe));
  }
}

platform::Status PackageEventManage::fillInfo(PackageEvent& pe) {
  // A package that can't be read is no error: the project id is left as it was and the event is
  // still stored.
  if (auto p = models::GetPackage(*db_, pe.package_id); p.ok()) pe.project_id = p->project_id;
  // downloadEvent() sets one of the two members and the other producers neither, so there is at
  // most one name to find.
  msg::UserInfo* who =
      pe.start_downloading ? &*pe.start_downloading : (pe.finish_downloading ? &*pe.finish_downloading : nullptr);
  // Without the management service there is nobody to ask for the name.
  if (who == nullptr || !options_.use_manage_rpc || manage_ == nullptr) return {};
  auto user = manage_->GetUserInfo(who->id);
  // The project id is already filled in at this point, so the caller can store the event with only
  // the name missing.
  if (!user.ok()) return {platform::Code::kIo, user.fault().ToString()};
  if (user->has_value()) who->name = (*user)->name;
  return {};
}

// Runs as the callback of queue_. A missing name is only a warning, because the event is useful
// without it; a failed write to Redis loses the event and is counted.
void PackageEventManage::store(Record& r) {
  if (auto s = fillInfo(*r.ev.pkg); !s.ok()) {
    OSVIK_WARNINGF("package event %s of %s stored without the user's name: %s\n", r.ev.pkg->type, r.user_id,
                   s.message());
  }
  const std::string text = EncodeEvent(r.ev);
  platform::Status failed;
  if (auto pool = redis_->Pool(); !pool.ok()) {
    failed = pool.status();
  } else {
    const std::string key = Key(r.user_id);
    platform::redis::Pipeline p;
    // Appending at the tail, while GetPackageEvents() pops from the head, hands events out in the
    // order they were stored.
    p.Add({"RPUSH", key, text});
    // Each new event restarts the lifetime of the whole list, so a list that is not polled
    // disappears kPackageEventsTtl seconds after its last event, older entries included.
    p.Add({"EXPIRE", key, std::to_string(kPackageEventsTtl)});
    auto replies = pool->Exec(p);
    if (!replies.ok()) {
      failed = replies.status();
    } else if (!replies->empty() && (*replies)[0].is_error()) {
      failed = (*replies)[0].ErrorStatus();
    }
  }
  if (!failed.ok()) {
    counters_.Failed();
    OSVIK_ERRORF("package event %s for %s lost: %s\n", text, r.user_id, failed.message());
  }
}

// Reading removes: each event is handed out once, and a second call returns only what came in
// since. An unreachable Redis gives an empty list, which looks to the caller like having no
// events.
std::vector<Event> PackageEventManage::GetPackageEvents(const std::string& user_id) {
  std::vector<Event> out;
  auto pool = redis_->Pool();
  if (!pool.ok()) return out;
  auto conn = pool->Borrow();
  if (!conn.ok()) return out;
  const std::string key = Key(user_id);
  for (;;) {
    auto popped = conn->Command({"LPOP", key});
    // An empty or expired list answers with nil, which is not a string and ends the loop. A failed
    // command ends it too, and the events popped so far are still returned.
    if (!popped.ok() || !popped->is_string()) break;
    Event ev;
    if (auto s = DecodeEvent(popped->str(), &ev); !s.ok()) {
      OSVIK_WARNINGF("package event of %s skipped: %s\n", user_id, s.message());
      // The entry has already left the list, so going on can't meet it again, and one unreadable
      // event does not hide those behind it.
      continue;
    }
    out.push_back(std::move(ev));
  }
  return out;
}

}  // namespace transfer::misc
