// CreatePackageRequest and AppendFilesRequest: the checks, the segment
// layout and the stores of a client's package and its files.
#include "transfer/service/core/package_request.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/models/column_fit.h"
#include "transfer/models/common.h"
#include "transfer/models/company.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/models/unpack.h"
#include "transfer/service/core/membership.h"
#include "transfer/service/core/zone_lookup.h"

namespace transfer::core {

using nlohmann::json;

namespace {

// Answers a client's request to create a package or to add files to one. Both paths refuse texts
// that do not fit first, then consult the project and the caller's membership, derive a segment
// layout from the project, and check the files against it. In enterprise mode with the management
// service they also check the company's licence and quota. Only then do they hand the files to
// PackageCreation, which stores them. The helpers at the top are shared by both paths, so a change
// to a limit there applies to creation and addition alike.
constexpr int64_t kHostedRealDeleteDefault = 1296000;

// Whether each text of a file profile fits its column; logs the first that does not.
bool profileFits(const models::File& f) {
  const auto& t = models::FileTable().schema();
  // Each text is paired with the name of its column, which is looked up in the table's schema, so
  // a name here must match the schema. The log gives the column and the length but not the text
  // itself.
  for (const auto& [col, v] : {std::pair<const char*, const std::string*>{"name", &f.name},
                               {"path", &f.path},
                               {"path_abs", &f.path_abs},
                               {"digest_method", &f.digest_method},
                               {"digest", &f.digest}}) {
    if (!models::FitsColumn(t, col, *v)) {
      OSVIK_ERRORF("file %s of %d bytes does not fit its column\n", col, v->size());
      return false;
    }
  }
  return true;
}

bool profilesFit(const std::vector<models::File>& files) {
  for (const auto& f : files) {
    if (!profileFits(f)) return false;
  }
  return true;
}

// Whether every file can be cut into the segments a file job records.
bool segmentable(const std::vector<models::File>& files, const models::Unpacker& unpacker) {
  for (const auto& f : files) {
    // A file that needs exactly kMaxSegments still passes; one more is refused.
    if (unpacker.SegmentCount(f.size) > models::Unpacker::kMaxSegments) {
      OSVIK_ERRORF("file %s of %d bytes needs %d segments, more than %d\n", f.name, f.size,
                   unpacker.SegmentCount(f.size), models::Unpacker::kMaxSegments);
      return false;
    }
  }
  return true;
}

// The segment layout and storage mode a project asks for.
struct Layout {
  // Starting from the defaults means a request without a project, or with unusable segment
  // settings, still gets a working layout.
  models::ClassicUnpacker unpacker = models::DefaultUnpacker();
  int storage_mode = 0;
};

// The project's settings count only with use_manage_rpc and a project at hand; otherwise the
// defaults and storage mode 0 are returned. `creating` changes nothing but the log level.
Layout layoutOf(const Settings& settings, const std::optional<msg::Project>& project, bool creating) {
  Layout l;
  if (!settings.use_manage_rpc || !project) return l;
  models::ClassicUnpacker u(project->min_seg_size, static_cast<uint32_t>(project->max_seg_num), project->max_seg_size);
  if (u.IsValid()) {
    l.unpacker = u;
  } else {
    OSVIK_ERRORF("invalid unpacker\n");
    OSVIK_DEBUGF("project: %s %d %d %d\n", project->id, project->min_seg_size, project->max_seg_num,
                 project->max_seg_size);
  }
  // The storage mode is taken from the project even when its segment settings were refused just
  // above.
  l.storage_mode = project->save_mode;
  if (creating) {
    OSVIK_INFOF("unpacker: %s\n", l.unpacker.String());
  } else {
    OSVIK_DEBUGF("unpacker: %s\n", l.unpacker.String());
  }
  return l;
}

// Gives the time in the process's local zone. An unset time of 0 is not special: it comes out as
// the epoch rather than as an empty text.
std::string rfc3339(int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  // strftime writes the offset without a colon, and RFC 3339 wants one, so +0800 becomes +08:00.
  // The length test keeps size() - 2 from wrapping should the buffer be empty.
  if (s.size() > 5) s.insert(s.size() - 2, ":");
  return s;
}

// Builds the `data` text of the operation log. It must be called after the package is stored,
// since ids and derived fields are filled in by then.
json packageRowJson(const models::Package& p) {
  return json{{"Id", p.id},
              {"ProjectId", p.project_id},
              {"Title", p.title},
              {"Notes", p.notes},
              {"NumFiles", p.num_files},
              {"Size", p.size},
              {"OriginSize", p.origin_size},
              {"Expires", p.expires},
              {"ExpiresAfterDownload", p.expires_after_download},
              {"IsClosed", p.is_closed},
              {"IsBroken", p.is_broken},
              {"IsDeleted", p.is_deleted},
              {"IsContentDeleted", p.is_content_deleted},
              {"IsDownloadable", p.is_downloadable},
              {"DownloadableAt", rfc3339(p.downloadable_at)},
              {"DeletedBy", p.deleted_by},
              {"DeletedAt", rfc3339(p.deleted_at)},
              {"RealDeleteExpires", p.real_delete_expires},
              {"CreateAt", rfc3339(p.create_at)},
              {"UpdateAt", rfc3339(p.update_at)}};
}

// Step 5 of creation: the company's storage quota in enterprise mode.
Outcome<> checkCompany(platform::db::Db& db, const std::string& project_id, uint64_t size, int64_t now) {
  // A failed read and an empty answer give the client the same error; only the log tells them
  // apart.
  auto quota = models::GetCompanyStorageQuota(db, project_id);
  if (!quota.ok()) {
    OSVIK_ERRORF("GetCompanyStorageQuota failed: %s\n", quota.status());
    return ErrComponyNotExist;
  }
  if (quota->empty()) {
    OSVIK_ERRORF("CompanyStorageQuota not found\n");
    return ErrComponyNotExist;
  }
  // Only the first row counts, should the query return several.
  const models::CompanyStorageQuota q = quota->front();
  auto expired = models::CheckCompanyIsExpired(db, q.id, now);
  if (!expired.ok()) {
    OSVIK_ERRORF("GetCompanyIsExpired failed: %s\n", expired.status());
    return ErrInternalServiceAccessFailed;
  }
  if (*expired) {
    OSVIK_ERRORF("company(%s) expired\n", q.id);
    return ErrCompanyExpired;
  }
  // A quota of 0 means no limit, so the used space is not even read. The test stands after the
  // expiry check, so an expired company is refused whatever its quota.
  if (q.size == 0) return {};
  auto used = models::GetCompanyUsedQuota(db, q.id);
  if (!used.ok()) {
    OSVIK_ERRORF("GetCompanyUsedQuota failed: %s\n", used.status());
    return ErrComponyStorageQuotaInsufficient;
  }
  uint64_t u = used->empty() ? 0 : used->front().size;
  // Compares with the room left instead of adding, because u + size could wrap. With a quota of
  // 100 and 70 used, 30 still fits and 31 is refused. The first half must come first: with u above
  // the quota the subtraction itself would wrap.
  if (u > q.size || size > q.size - u) return ErrComponyStorageQuotaInsufficient;
  return {};
}

// The sum of the files' sizes, saturating instead of wrapping.
uint64_t filesSize(const std::vector<models::File>& files) {
  uint64_t sum = 0;
  // The room left below the maximum is tested before adding. With 5 left, a file of 10 pins the
  // sum at UINT64_MAX, where it stays for the remaining files, so a quota check sees a huge size
  // instead of a small wrapped one.
  for (const auto& f : files) sum = f.size > UINT64_MAX - sum ? UINT64_MAX : sum + f.size;
  return sum;
}

bool checksCompany(const Settings& s) { return s.mode == kModeEnterprise && s.use_manage_rpc; }

void prepareFiles(std::vector<models::File>& files, int storage_mode) {
  for (auto& f : files) f.storage_mode = storage_mode;
}

// The project of a request, with use_manage_rpc; its failure as answered.
Outcome<std::optional<msg::Project>> projectOf(const PackageParts& parts, const std::string& project_id) {
  // An empty optional inside a success means that no project was consulted, which callers must
  // keep apart from a fault.
  if (!parts.settings.use_manage_rpc) return std::optional<msg::Project>();
  auto p = parts.deps.manage->GetProject(project_id);
  if (!p.ok()) {
    OSVIK_ERRORF("get project %s failed, %s\n", project_id, p.fault().ToString());
    return ManageFailure(p.fault());
  }
  return std::optional<msg::Project>(std::move(p).value());
}

}  // namespace

// `package` and `files` are changed in place before the store: expiry fields and storage mode are
// set even if CreatePackage then fails. A caller must not take them as untouched after an error.
Outcome<> CreatePackageRequest(const PackageParts& parts, const std::string& user_id, const std::string& client_ip,
                               uint64_t declared_size, const std::vector<std::string>& receivers,
                               models::Package& package, std::vector<models::File>& files) {
  const std::string& user = user_id;
  models::Package& pkg = package;
  const std::string& project_id = pkg.project_id;
  // Texts longer than their columns are refused before anything is written.
  bool fits = models::FitsColumn(models::PackageTable().schema(), "project_id", project_id) &&
              models::FitsColumn(models::PackageTable().schema(), "title", pkg.title) &&
              models::FitsColumn(models::PackageTable().schema(), "notes", pkg.notes) && profilesFit(files);
  for (const auto& r : receivers) fits = fits && models::FitsColumn(models::PackageJobTable().schema(), "user_id", r);
  if (!fits) return ErrInvalidParam;

  const rpc::Manage& manage = *parts.deps.manage;
  auto project = projectOf(parts, project_id);
  if (!project.ok()) return project.fault();
  if (auto m = CheckMember(manage, project_id, user); !m.ok()) {
    OSVIK_ERRORF("check member %s of %s failed, %s\n", user, project_id, m.fault().ToString());
    return m.fault();
  }
  auto stranger = FirstNonMember(manage, project_id, receivers);
  if (!stranger.ok()) return stranger.fault();
  // The answer is the id of a receiver outside the project; an empty one means that all of them
  // belong to it.
  if (!stranger->empty()) {
    OSVIK_ERRORF("user(%s) is not in project(%s)\n", *stranger, project_id);
    return ErrUsersDoNotBelongInThisWorkspace;
  }
  auto allowed = HasRole(manage, project_id, user, kProjectPermissionCreatePackage);
  if (!allowed.ok()) {
    OSVIK_ERRORF("get permission of %s in %s failed, %s\n", user, project_id, allowed.fault().ToString());
    return allowed.fault();
  }
  if (!*allowed) return ErrNotAllowed;
  Layout layout = layoutOf(parts.settings, *project, true);
  if (!segmentable(files, layout.unpacker)) return ErrInvalidParam;

  platform::db::Db& db = *parts.deps.db;
  // The larger of the two sizes is charged: a declared 10 with files summing to 50 is checked as
  // 50, and a declared 80 as 80.
  if (checksCompany(parts.settings)) {
    // The declared size is the client's word; the files listed are at least what it stores.
    if (auto q = checkCompany(db, project_id, std::max(declared_size, filesSize(files)), parts.deps.clock.Now());
        !q.ok())
      return q;
  }
  auto cfg = models::GetServerConfig(db);
  if (!cfg.ok()) {
    OSVIK_ERRORF("get server config failed: %s\n", cfg.status().message());
    return AdHocError(cfg.status().message());
  }

  // The setting is in days and the package keeps seconds, so 7 days become 604800.
  pkg.real_delete_expires = cfg->package_real_delete_expires_day * 86400;
  // Outside enterprise mode a missing or negative delay becomes 1296000 seconds, which is 15 days.
  // In enterprise mode a 0 stays 0, and the deletion code leaves such a package to a later reload.
  if (parts.settings.mode != kModeEnterprise && pkg.real_delete_expires <= 0) {
    pkg.real_delete_expires = kHostedRealDeleteDefault;
  }
  // Without a project the two expiry fields keep whatever the caller passed in.
  if (*project) {
    pkg.expires = (*project)->pkg_expire;
    pkg.expires_after_download = (*project)->pkg_expire_after_download;
  }
  // Has to precede the store, which writes the file rows with this mode in them.
  prepareFiles(files, layout.storage_mode);
  if (auto made = parts.creation->CreatePackage(user, pkg, files, receivers, layout.unpacker); !made.ok()) {
    OSVIK_ERRORF("create package failed, %s\n", made);
    return ErrDBFailed;
  }

  // The log row is built only after a successful store, so a refused or failed creation leaves no
  // entry, and the data shows the package as stored.
  models::LogOperation row;
  row.operator_id = user;
  row.action = 3;
  row.project_id = project_id;
  row.operation_at = parts.deps.clock.Now();
  row.ip = client_ip;
  row.details = "create package";
  row.data = packageRowJson(pkg).dump();
  row.company_id = *project ? (*project)->company_id : std::string();
  parts.log_operation(std::move(row));
  return {};
}

// No role is asked for here, unlike in creation: the caller's own upload job is what entitles
// them, together with membership of the project.
Outcome<> AppendFilesRequest(const PackageParts& parts, const std::string& user_id, const std::string& package_id,
                             std::vector<models::File>& files) {
  if (!profilesFit(files)) return ErrInvalidParam;
  auto job = parts.package_jobs->GetPackageJob(user_id, package_id, 1);
  if (!job.ok()) {
    if (models::IsNotExist(job.status())) {
      OSVIK_ERRORF("user %s has not package job (%s %d)\n", user_id, package_id, 1);
      return ErrResourceNotFound;
    }
    return job.status();
  }
  // The read above also returns jobs marked deleted, so they are sorted out here and answered as
  // if they did not exist.
  if (job->row.is_deleted) {
    OSVIK_ERRORF("package job %s was deleted\n", job->row.id);
    return ErrResourceNotFound;
  }
  platform::db::Db& db = *parts.deps.db;
  auto pkg = models::GetPackageUnscoped(db, package_id);
  // The job just found refers to this package, so even a missing row is answered as a database
  // failure and not as an unknown resource.
  if (!pkg.ok()) return ErrDBFailed;
  std::optional<msg::Project> project;
  if (parts.settings.use_manage_rpc) {
    auto p = parts.deps.manage->GetProject(pkg->project_id);
    if (!p.ok()) return ManageFailure(p.fault());
    project = std::move(p).value();
  }
  if (auto m = CheckMember(*parts.deps.manage, pkg->project_id, user_id); !m.ok()) return m;
  Layout layout = layoutOf(parts.settings, project, false);
  if (!segmentable(files, layout.unpacker)) return ErrInvalidParam;
  // An empty list only closes the package and stores nothing new. Skipping the check lets a
  // company that has expired or used up its quota still close what it began.
  if (checksCompany(parts.settings) && !files.empty()) {
    // Only the files of this request are summed; there is no declared size to compare with.
    if (auto q = checkCompany(db, pkg->project_id, filesSize(files), parts.deps.clock.Now()); !q.ok()) return q;
  }
  prepareFiles(files, layout.storage_mode);
  if (auto added = parts.creation->PackageAddFiles(*job, files, layout.unpacker); !added.ok()) {
    OSVIK_ERRORF("package %s add files failed, %s\n", package_id, added);
    return ErrDBFailed;
  }
  return {};
}

}  // namespace transfer::core
