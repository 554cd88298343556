// PackageDeletion: scheduling at soft delete and on reload, the locked
// check with its lease, the archive-then-delete of each due package and the
// real deletion's transaction.
#include "transfer/service/core/real_delete.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/file.h"
#include "transfer/models/file_job.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/models/task.h"
#include "transfer/service/core/archive.h"
#include "transfer/service/core/with_lock.h"

namespace transfer::core {

namespace {

// Removes the database rows of soft-deleted packages once their delay has run out. A Redis sorted
// set holds the package ids, scored by the second they fall due; a soft delete and Reload both
// fill it. Each tick calls Check, which takes the due ids and pushes their scores forward, and
// passes them to Process in the background. Process archives if asked to, deletes the rows, and
// then drops the id or schedules another try.
constexpr std::chrono::seconds kReadyTtl{300};
constexpr int kReloadPageSize = 100;

}  // namespace

platform::Status RealDeletePackage(platform::db::Db& db, const std::string& package_id) {
  OSVIK_INFOF("real delete package records, %s\n", package_id);
  return db.Transact([&](platform::db::Tx& tx) -> platform::Status {
    // The package row goes first and only if it is marked deleted, so a package that is live again
    // loses none of its dependent rows.
    auto n = models::PackageTable().Find().Eq("id", package_id).Eq("is_deleted", true).Delete(tx);
    if (!n.ok()) return n.status();
    // Zero rows can mean a package already gone or one not deleted; the read below tells them
    // apart, because the caller treats the first as done.
    if (*n == 0) {
      auto row = models::GetPackageUnscoped(tx, package_id);
      if (!row.ok()) return row.status();  // ErrNotExist: nothing left
      return {platform::Code::kConflict, "package " + package_id + " is not deleted"};
    }
    // The first failure is returned from the transaction's body, so the dependent rows and the
    // package row go together.
    for (auto* del : {&models::PackageJobsDelete, &models::FilesDeleteByPackage, &models::FileJobsDeleteByPackage,
                      &models::TasksDeleteByPackage}) {
      if (auto s = del(tx, package_id); !s.ok()) return s;
    }
    return {};
  });
}

// The later members are built from deps_ and options_, since the parameters have been moved from.
// Members are initialised in the order the class declares them, so those two must stay declared
// ahead of the rest.
PackageDeletion::PackageDeletion(CoreDeps deps, PackageDeletionOptions options)
    : deps_(std::move(deps)),
      options_(std::move(options)),
      key_(options_.key.empty() ? kPackageDeletionKey : options_.key),
      locks_(deps_.Locks()),
      interval_ms_(options_.interval.count()),
      use_archive_(options_.use_archive) {}

// The ticker and the background work both hold `this`, so they must have ended before the members
// go.
PackageDeletion::~PackageDeletion() { Stop(); }

// Adding an id that is already in the set just moves its score, which is how Process postpones a
// package. Seconds fit a double exactly.
platform::Status PackageDeletion::add(const std::string& id, int64_t due) {
  OSVIK_INFOF("%s add package(%s) to delete sets, expires at: %s\n", String(), id, LocalTimeText(due));
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->ZAdd(key_, static_cast<double>(due), id);
  if (!r.ok()) {
    OSVIK_ERRORF("%s add package(%s): %s\n", String(), id, r.status());
    return r.status();
  }
  return {};
}

// A failure here is only logged. The id then comes up again when its lease ends, is found to have
// no rows, and is removed on that round.
void PackageDeletion::remove(const std::string& id) {
  auto pool = deps_.redis->Pool();
  auto r = pool.ok() ? pool->ZRem(key_, id) : platform::Result<int64_t>(pool.status());
  if (!r.ok()) OSVIK_ERRORF("%s remove package(%s): %s\n", String(), id, r.status());
}

platform::Result<std::optional<int64_t>> PackageDeletion::DueAt(const std::string& package_id) {
  return ZScoreSeconds(*deps_.redis, key_, package_id);
}

void PackageDeletion::OnPackageDeleteWithContext(const PackageDeletionContext& ctx) {
  // The due time is the deletion time plus this delay: with deleted_at unset, a clock of 1000 and
  // a delay of 600, the package falls due at 1600.
  int64_t delay = ctx.package.real_delete_expires;
  if (delay == 0) {
    if (options_.mode == kModeEnterprise) return;  // scheduled by a later reload
    delay = kRealDeleteDelayHosted;
  }
  // The context holds the row as read before the delete: its deleted_at is
  // still unset, and the deletion happened just now.
  int64_t base = ctx.package.deleted_at != 0 ? ctx.package.deleted_at : now();
  (void)add(ctx.package.id, base + delay);  // logged there
}

bool PackageDeletion::isReady() { return ReadyFlagRaised(*deps_.redis, kReadyKey, kReadyTtl); }

// A page that cannot be read ends the loop but not with an error: what was added so far stays
// scheduled and the result is still success.
platform::Status PackageDeletion::Reload() {
  OSVIK_INFOF("%s start to reload\n", String());
  const int64_t default_delay = options_.mode == kModeEnterprise ? kRealDeleteDelayEnterprise : kRealDeleteDelayHosted;
  for (int no = 1;; ++no) {
    Pagination page{kReloadPageSize, no};
    auto packages = models::GetPackagesSoftDeleted(*deps_.db, &page);
    if (!packages.ok()) {
      OSVIK_ERRORF("%s reload page %d: %s\n", String(), no, packages.status());
      break;
    }
    if (packages->empty()) break;
    for (const auto& p : *packages) {
      // The delay is counted from the recorded deletion, not from now, so repeated reloads work
      // out the same time. A package deleted at 5000 with a delay of 600 gets 5600 each time.
      int64_t delay = p.real_delete_expires != 0 ? p.real_delete_expires : default_delay;
      (void)add(p.id, p.deleted_at + delay);
    }
    std::this_thread::sleep_for(options_.reload_page_pause);
  }
  OSVIK_INFOF("%s reload over\n", String());
  return {};
}

platform::Result<std::vector<std::string>> PackageDeletion::Check(int64_t at) {
  OSVIK_DEBUGF("%s check\n", String());
  std::vector<std::string> ids;
  // Reading and leasing happen under one lock, so two instances checking at once do not both pick
  // up the same ids.
  auto s = WithLock(locks_, kLockKey, [&]() -> platform::Status {
    auto pool = deps_.redis->Pool();
    if (!pool.ok()) return pool.status();
    auto conn = pool->Borrow();
    if (!conn.ok()) return conn.status();
    // The upper bound is inclusive: an id due exactly at `at` is taken now.
    auto due = conn->ZRangeByScore(key_, "-inf", std::to_string(at));
    if (!due.ok()) return due.status();
    ids = std::move(*due);
    if (ids.empty()) return {};
    // Leased, not removed: an id leaves the set once its rows are gone.
    const std::string lease = std::to_string(at + options_.retry_delay.count());
    // With `at` 1000 and a retry delay of 600 the score becomes 1600. Until then a check passes
    // the id over, and if this process dies midway the id falls due again by itself.
    platform::redis::Pipeline p;
    for (const auto& id : ids) p.Add({"ZADD", key_, lease, id});
    auto r = conn->Exec(p);
    if (!r.ok()) OSVIK_ERRORF("%s check, lease: %s\n", String(), r.status());
    OSVIK_INFOF("%s check, delete packages %v\n", String(), ids);
    return {};
  });
  if (!s.ok()) return s;
  return ids;
}

// The name is only extra information for the archive, so a failed lookup gives an empty name and
// does not hold up the deletion.
std::string PackageDeletion::projectName(const std::string& project_id) const {
  if (!options_.use_manage_rpc || deps_.manage == nullptr) return "";
  auto project = deps_.manage->GetProject(project_id);
  if (!project.ok()) {
    OSVIK_WARNINGF("%s project(%s) name: %s\n", String(), project_id, project.fault().ToString());
    return "";
  }
  return project->name;
}

// True means the id may leave the set, false that it must be tried again. A package with no rows
// or one that is not deleted also gives true, as trying again would change nothing.
bool PackageDeletion::processOne(const std::string& id) {
  auto package = models::GetPackageUnscoped(*deps_.db, id);
  if (!package.ok()) {
    if (models::IsNotExist(package.status())) {
      OSVIK_INFOF("%s package(%s) has no rows left\n", String(), id);
      return true;
    }
    OSVIK_ERRORF("%s package(%s) read: %s\n", String(), id, package.status());
    return false;
  }
  if (!package->is_deleted) {
    OSVIK_ERRORF("%s package(%s) is not deleted; its rows stay\n", String(), id);
    return true;
  }
  if (use_archive_.load()) {
    auto archived = ArchivePackage(*deps_.db, id, [this](const std::string& p) { return projectName(p); });
    if (!archived.ok()) {
      OSVIK_ERRORF("package records archive failed, %s\n", archived.status());
      return false;  // the rows stay until a copy exists
    }
    if (*archived == ArchiveResult::kExisting) OSVIK_INFOF("%s package(%s) archived before\n", String(), id);
  }
  auto s = RealDeletePackage(*deps_.db, id);
  // The rows may vanish between the read above and this deletion, for instance through another
  // instance; that counts as done. A package restored in that gap ends in a conflict and false,
  // and the next try finds it not deleted and lets it go.
  if (s.ok() || models::IsNotExist(s)) return true;
  OSVIK_ERRORF("%s real delete package(%s): %s\n", String(), id, s);
  return false;
}

void PackageDeletion::Process(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (processOne(id)) {
      remove(id);
      continue;
    }
    // Counted from the failure, not from the check. An id leased at 1000 until 1600 that fails at
    // 1200 is moved to 1800.
    int64_t retry_at = now() + options_.retry_delay.count();
    OSVIK_WARNINGF("%s package(%s) tried again at %s\n", String(), id, LocalTimeText(retry_at));
    (void)add(id, retry_at);
  }
}

void PackageDeletion::tick() {
  auto ids = Check(now());
  if (!ids.ok()) {
    OSVIK_ERRORF("%s check: %s\n", String(), ids.status());
    return;
  }
  if (ids->empty()) return;
  // Archiving and deleting can take long, so they run apart from the ticker, and the ids are moved
  // into the task that owns them.
  work_.Start([this, ids = std::move(*ids)] { Process(ids); });
}

// The interval is read once, here, so a later change has no effect on a running ticker. Below one
// millisecond nothing starts, not even the reload.
void PackageDeletion::Serve() {
  const std::chrono::milliseconds interval(interval_ms_.load());
  if (interval.count() < 1) {
    OSVIK_WARNINGF("%s can't serve, invalid interval\n", String());
    return;
  }
  // Runs on the calling thread, pauses included, so Serve returns only after the reload, and the
  // first tick comes after it.
  if (!isReady()) (void)Reload();
  ticker_.Start(interval, [this] { tick(); });
}

void PackageDeletion::Stop() {
  // The ticker stops first. In the other order a last tick could start new work after the wait was
  // over.
  ticker_.Stop();
  work_.WaitAll();
}

}  // namespace transfer::core
