// PackageExpiresByPoll: the sets' upkeep, the reload, the locked check and
// the poll timer.
#include "transfer/service/core/package_expires_by_poll.h"

#include <thread>

#include "osvik/utils/log/log.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/with_lock.h"

namespace transfer::core {

namespace {

// Keeps package ids in one Redis sorted set per reason, scored by due time, and turns the entries
// that fell due into hub notifications. Job events and Reload write the sets. Serve starts the
// ticker, whose poll rebuilds the sets when the ready flag has lapsed and then calls Check, which
// removes due ids under a lock before it tells the hub.
constexpr std::chrono::seconds kReadyTtl{300};
constexpr int kReloadPageSize = 100;
// The order matters: Check reads the sets in this order and keeps the first reason it finds for an
// id.
const char* const kReasons[] = {kExpiresReason, kExpiresAfterDownloadReason};

}  // namespace

PackageExpiresByPoll::PackageExpiresByPoll(CoreDeps deps, PackageExpiresManage* mng,
                                           PackageExpiresByPollOptions options)
    : deps_(std::move(deps)),
      mng_(mng),
      options_(std::move(options)),
      locks_(deps_.Locks()),
      interval_ms_(options_.interval.count()) {}

PackageExpiresByPoll::~PackageExpiresByPoll() { Stop(); }

platform::Status PackageExpiresByPoll::add(const std::string& id, const std::string& reason, int64_t due) {
  OSVIK_INFOF("%s add package %s to expires, reason:%s, at:%d\n", String(), id, reason, due);
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  // ZADD replaces the score of an id already in the set, so a finished upload moves the due time
  // set at creation without removing it first.
  auto r = pool->ZAdd(SetKey(reason), static_cast<double>(due), id);
  return r.ok() ? platform::Status() : r.status();
}

platform::Status PackageExpiresByPoll::del(const std::string& id) {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Pipeline p;
  for (const char* reason : kReasons) p.Add({"ZREM", SetKey(reason), id});
  auto r = pool->Exec(p);
  if (!r.ok()) return r.status();
  for (const auto& reply : *r) {
    if (auto s = reply.ErrorStatus(); !s.ok()) return s;
  }
  return {};
}

platform::Result<std::optional<int64_t>> PackageExpiresByPoll::DueAt(const std::string& reason,
                                                                     const std::string& package_id) {
  return ZScoreSeconds(*deps_.redis, SetKey(reason), package_id);
}

std::optional<models::Package> PackageExpiresByPoll::packageOf(const PackageJob& job) {
  if (job.package) return job.package;
  auto p = models::GetPackageUnscoped(*deps_.db, job.row.package_id);
  if (!p.ok()) return std::nullopt;
  return std::move(*p);
}

// A failed read counts as no receiver, so a database error leaves the package unscheduled rather
// than expiring it after download.
bool PackageExpiresByPoll::hasActiveReceiver(const std::string& package_id) {
  auto downloads = models::GetDownloadPackageJobs(*deps_.db, package_id);
  return downloads.ok() && !downloads->empty();
}

void PackageExpiresByPoll::OnPackageJobCreate(const std::string&, const std::string& package_id, int operation) {
  // A receiver's job must not touch the entry: it would put a due time already moved to the
  // upload's finish back to one counted from creation.
  if (operation == kOperationDownload) return;
  auto p = models::GetPackage(*deps_.db, package_id);
  // A lifetime below 1 s is none, as the reload and PackageExpiresAt take
  // it: such a package must not be deleted at once.
  if (!p.ok() || p->expires < 1) return;
  if (auto s = add(package_id, kExpiresReason, p->create_at + p->expires); !s.ok()) {
    OSVIK_ERRORF("%s add package %s: %s\n", String(), package_id, s);
  }
}

void PackageExpiresByPoll::OnPackageJobFinish(const PackageJob& job) {
  if (!job.IsUpload()) return;
  auto p = packageOf(job);
  if (!p || p->expires < 1) return;
  // From now on the lifetime counts from the end of the upload.
  if (auto s = add(p->id, kExpiresReason, job.row.finish_at + p->expires); !s.ok()) {
    OSVIK_ERRORF("%s add package %s: %s\n", String(), p->id, s);
  }
}

void PackageExpiresByPoll::OnPackageJobFinishAll(const PackageJob& upload_job) {
  if (!upload_job.IsUpload()) return;
  if (!hasActiveReceiver(upload_job.row.package_id)) return;
  auto p = packageOf(upload_job);
  if (!p || p->expires_after_download == 0) return;
  // Zero was ruled out above. With now at 5000, a value of 600 falls due at 5600 and -1 at 5001.
  int64_t delay = p->expires_after_download < 0 ? 1 : p->expires_after_download;
  if (auto s = add(p->id, kExpiresAfterDownloadReason, now() + delay); !s.ok()) {
    OSVIK_ERRORF("%s add package %s: %s\n", String(), p->id, s);
  }
}

void PackageExpiresByPoll::OnPackageJobUnFinishAll(const PackageJob& upload_job) {
  if (!upload_job.IsUpload()) return;
  auto pool = deps_.redis->Pool();
  auto r = pool.ok() ? pool->ZRem(SetKey(kExpiresAfterDownloadReason), upload_job.row.package_id)
                     : platform::Result<int64_t>(pool.status());
  if (!r.ok()) OSVIK_ERRORF("%s remove package %s: %s\n", String(), upload_job.row.package_id, r.status());
}

void PackageExpiresByPoll::OnPackageDeleteWithContext(const PackageDeletionContext& ctx) { (void)del(ctx.package.id); }

// Not a plain query: the call may raise the flag itself. A caller that gets false has to run
// Reload, or the rebuild is skipped until the flag lapses again.
bool PackageExpiresByPoll::isReady() { return ReadyFlagRaised(*deps_.redis, kReadyKey, kReadyTtl); }

platform::Status PackageExpiresByPoll::Reload() {
  OSVIK_INFOF("%s start to reload\n", String());
  // Both passes only add or rescore entries and never clear the sets, so a pass cut short leaves
  // the earlier entries in place.
  for (int no = 1;; ++no) {
    Pagination page{kReloadPageSize, no};
    auto packages = models::GetPackagesWithExpires(*deps_.db, &page);
    if (!packages.ok() || packages->empty()) break;
    for (const auto& p : *packages) {
      // Passing nullptr makes PackageExpiresAt read the upload job, one more query per package.
      // Its 0 means no lifetime or a failed read and must not be stored, as a score of 0 would be
      // due at once.
      if (int64_t at = PackageExpiresAt(*deps_.db, p, nullptr); at != 0) (void)add(p.id, kExpiresReason, at);
    }
    std::this_thread::sleep_for(options_.reload_page_pause);
  }
  for (int no = 1;; ++no) {
    Pagination page{kReloadPageSize, no};
    auto jobs = models::GetUploadPackageJobsForExpiresAfterDownload(*deps_.db, &page);
    if (!jobs.ok() || jobs->empty()) break;
    for (const auto& j : *jobs) {
      // With finish_all_at at 0 the sum would be a time near 1970, and the next check would expire
      // the package.
      if (j.finish_all_at == 0 || !hasActiveReceiver(j.package_id)) continue;
      auto p = models::GetPackage(*deps_.db, j.package_id);
      if (!p.ok() || p->expires_after_download == 0) continue;
      int64_t delay = p->expires_after_download == -1 ? 1 : p->expires_after_download;
      if (int64_t due = j.finish_all_at + delay; due != 0) (void)add(j.package_id, kExpiresAfterDownloadReason, due);
    }
    std::this_thread::sleep_for(options_.reload_page_pause);
  }
  OSVIK_INFOF("%s reload over\n", String());
  return {};
}

platform::Result<std::map<std::string, std::string>> PackageExpiresByPoll::Check(int64_t at) {
  std::map<std::string, std::string> due;
  auto s = WithLock(locks_, kLockKey, [&]() -> platform::Status {
    auto pool = deps_.redis->Pool();
    if (!pool.ok()) return pool.status();
    auto conn = pool->Borrow();
    if (!conn.ok()) return conn.status();
    for (const char* reason : kReasons) {
      auto ids = conn->ZRangeByScore(SetKey(reason), "-inf", std::to_string(at));
      if (!ids.ok()) continue;
      for (const auto& id : *ids) {
        if (due.emplace(id, reason).second) OSVIK_INFOF("%s check: %s expires reason:%s\n", String(), id, reason);
      }
    }
    if (due.empty()) return {};
    platform::redis::Pipeline p;
    for (const auto& [id, reason] : due) {
      // Each id leaves both sets, whichever one it was due in. A package due at 1000 for one
      // reason and 5000 for the other is thus not reported a second time at 5000.
      for (const char* r : kReasons) p.Add({"ZREM", SetKey(r), id});
    }
    (void)conn->Exec(p);  // an entry left behind expires again, and its deletion fails as not found
    return {};
  });
  if (!s.ok()) return s;
  if (mng_ != nullptr) {
    // The ids are already out of the sets, so the next check does not retry a notification whose
    // handling failed; the id has to be added again first, for instance by a Reload.
    for (const auto& [id, reason] : due) mng_->NotifyExpires(id, reason);
  }
  return due;
}

void PackageExpiresByPoll::poll() {
  if (!isReady()) (void)Reload();
  auto due = Check(now());
  if (!due.ok()) OSVIK_ERRORF("%s check: %s\n", String(), due.status());
}

void PackageExpiresByPoll::Serve() {
  const std::chrono::milliseconds interval(interval_ms_.load());
  if (interval.count() < 1) return;
  // This runs on the caller's thread, so Serve returns only after the whole rebuild, page pauses
  // included.
  if (!isReady()) (void)Reload();
  ticker_.Start(interval, [this] { poll(); });
}

void PackageExpiresByPoll::Stop() { ticker_.Stop(); }

}  // namespace transfer::core
