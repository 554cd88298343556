// POST /packages and PUT /packages/:id/files: checks the caller and the
// company's quota, chooses the segment layout from the project, stores the
// package, its files and jobs through the core and answers their views.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"
#include "transfer/api/package_views.h"
#include "transfer/models/column_fit.h"
#include "transfer/models/company.h"
#include "transfer/models/tables.h"
#include "transfer/models/zone.h"
#include "transfer/msg/json_fields.h"

namespace transfer::api {

using nlohmann::json;

namespace {

constexpr size_t kMaxTitleBytes = 255;
constexpr int64_t kHostedRealDeleteDefault = 1296000;

// The decoded code point at s[i] and its length; length 1 for a bad byte.
std::pair<uint32_t, size_t> codePoint(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return {c, 1};
  uint32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {cp, n};
}

bool isSpace(uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == ' ' || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// `s` without white space (in the Unicode sense) at either end.
std::string trimSpace(std::string_view s) {
  size_t beg = 0;
  while (beg < s.size()) {
    auto [cp, n] = codePoint(s, beg);
    if (!isSpace(cp)) break;
    beg += n;
  }
  size_t end = beg;
  for (size_t i = beg; i < s.size();) {
    auto [cp, n] = codePoint(s, i);
    i += n;
    if (!isSpace(cp)) end = i;
  }
  return std::string(s.substr(beg, end - beg));
}

// Reads one file profile; false on a key of the wrong type.
bool profileOf(const json& j, models::File* f) {
  if (!j.is_object()) return false;
  try {
    // Strict: a number that is not an integer of the field's range fails.
    auto get = [&](const char* key, auto* out) { json_fields::Get(j, key, out); };
    get("name", &f->name);
    get("size", &f->size);
    get("type", &f->type);
    get("path", &f->path);
    get("abs_path", &f->path_abs);
    get("mode", &f->mode);
    get("composition", &f->composition);
    get("origin_size", &f->origin_size);
    get("encryption_type", &f->encryption_type);
    get("encryption_block_size", &f->encryption_block_size);
    get("digest_method", &f->digest_method);
    get("digest", &f->digest);
  } catch (const json_fields::FieldError&) {
    return false;
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

// Whether each text of a file profile fits its column; logs the first that does not.
bool profileFits(const models::File& f) {
  const auto& t = models::FileTable().schema();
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

bool profilesOf(const json& j, std::vector<models::File>* files) {
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    models::File f;
    if (!profileOf(e, &f)) return false;
    files->push_back(std::move(f));
  }
  return true;
}

// Whether every file can be cut into the segments a file job records.
bool segmentable(const std::vector<models::File>& files, const models::Unpacker& unpacker) {
  for (const auto& f : files) {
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
  models::ClassicUnpacker unpacker = models::DefaultUnpacker();
  int storage_mode = 0;
};

Layout layoutOf(const App& app, const std::optional<msg::Project>& project, bool creating) {
  Layout l;
  if (!app.settings().use_manage_rpc || !project) return l;
  models::ClassicUnpacker u(project->min_seg_size, static_cast<uint32_t>(project->max_seg_num), project->max_seg_size);
  if (u.IsValid()) {
    l.unpacker = u;
  } else {
    OSVIK_ERRORF("invalid unpacker\n");
    OSVIK_DEBUGF("project: %s %d %d %d\n", project->id, project->min_seg_size, project->max_seg_num,
                 project->max_seg_size);
  }
  l.storage_mode = project->save_mode;
  if (creating) {
    OSVIK_INFOF("unpacker: %s\n", l.unpacker.String());
  } else {
    OSVIK_DEBUGF("unpacker: %s\n", l.unpacker.String());
  }
  return l;
}

std::string rfc3339(int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  if (s.size() > 5) s.insert(s.size() - 2, ":");
  return s;
}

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
Outcome<> checkCompany(const App& app, const std::string& project_id, uint64_t size) {
  auto quota = models::GetCompanyStorageQuota(*app.db, project_id);
  if (!quota.ok()) {
    OSVIK_ERRORF("GetCompanyStorageQuota failed: %s\n", quota.status());
    return ErrComponyNotExist;
  }
  if (quota->empty()) {
    OSVIK_ERRORF("CompanyStorageQuota not found\n");
    return ErrComponyNotExist;
  }
  const models::CompanyStorageQuota q = quota->front();
  auto expired = models::CheckCompanyIsExpired(*app.db, q.id, models::NowUnix());
  if (!expired.ok()) {
    OSVIK_ERRORF("GetCompanyIsExpired failed: %s\n", expired.status());
    return ErrInternalServiceAccessFailed;
  }
  if (*expired) {
    OSVIK_ERRORF("company(%s) expired\n", q.id);
    return ErrCompanyExpired;
  }
  if (q.size == 0) return {};
  auto used = models::GetCompanyUsedQuota(*app.db, q.id);
  if (!used.ok()) {
    OSVIK_ERRORF("GetCompanyUsedQuota failed: %s\n", used.status());
    return ErrComponyStorageQuotaInsufficient;
  }
  uint64_t u = used->empty() ? 0 : used->front().size;
  if (u > q.size || size > q.size - u) return ErrComponyStorageQuotaInsufficient;
  return {};
}

// The sum of the files' sizes, saturating instead of wrapping.
uint64_t filesSize(const std::vector<models::File>& files) {
  uint64_t sum = 0;
  for (const auto& f : files) sum = f.size > UINT64_MAX - sum ? UINT64_MAX : sum + f.size;
  return sum;
}

bool checksCompany(const App& app) { return app.settings().mode == kModeEnterprise && app.settings().use_manage_rpc; }

json fileViews(const App& app, const std::vector<models::File>& files) {
  json list = json::array();
  for (const auto& f : files) {
    auto v = BuildApiFile(app, f, false, false, true, nullptr);
    if (v.ok()) list.push_back(std::move(v).value());
  }
  return list;
}

void prepareFiles(std::vector<models::File>& files, int storage_mode) {
  for (auto& f : files) f.storage_mode = storage_mode;
}

}  // namespace

CommonRsp CreatePackage(const App& app, const Request& req) {
  const std::string user = CtxUserId(req);
  json body = json::parse(BodyForBinding(app, req, BindMode::kShowReq), nullptr, false);
  if (!body.is_object()) return CommonRsp::Fail(ErrInvalidParam);
  std::string project_id, title, notes;
  std::vector<std::string> receivers;
  uint64_t size = 0;
  int files_num = 0;
  std::vector<models::File> files;
  try {
    // Strict: a number that is not an integer of the field's range fails.
    auto get = [&](const char* key, auto* out) { json_fields::Get(body, key, out); };
    get("project_id", &project_id);
    get("title", &title);
    get("notes", &notes);
    get("receivers", &receivers);
    get("size", &size);
    get("files_num", &files_num);
  } catch (const json_fields::FieldError&) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  if (files_num < 0) return CommonRsp::Fail(ErrInvalidParam);
  if (!profilesOf(body.value("files", json()), &files)) return CommonRsp::Fail(ErrInvalidParam);
  title = trimSpace(title);
  notes = trimSpace(notes);
  if (project_id.empty() || title.empty() || size == 0 || title.size() > kMaxTitleBytes ||
      notes.size() > kMaxTitleBytes) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  // Texts longer than their columns are refused before anything is written.
  bool fits = models::FitsColumn(models::PackageTable().schema(), "project_id", project_id) &&
              models::FitsColumn(models::PackageTable().schema(), "title", title) &&
              models::FitsColumn(models::PackageTable().schema(), "notes", notes) && profilesFit(files);
  for (const auto& r : receivers) fits = fits && models::FitsColumn(models::PackageJobTable().schema(), "user_id", r);
  if (!fits) return CommonRsp::Fail(ErrInvalidParam);
  receivers = ClearRepeatStrings(receivers);

  std::optional<msg::Project> project;
  if (app.settings().use_manage_rpc) {
    auto p = app.manage->GetProject(project_id);
    if (!p.ok()) {
      OSVIK_ERRORF("get project %s failed, %s\n", project_id, p.fault().ToString());
      return CommonRsp::Fail(ManageError(p.fault()));
    }
    project = std::move(p).value();
  }
  if (auto m = CheckMember(app, project_id, user); !m.ok()) {
    OSVIK_ERRORF("check member %s of %s failed, %s\n", user, project_id, m.fault().ToString());
    return CommonRsp::Fail(m.fault());
  }
  auto stranger = FirstNonMember(app, project_id, receivers);
  if (!stranger.ok()) return CommonRsp::Fail(stranger.fault());
  if (!stranger->empty()) {
    OSVIK_ERRORF("user(%s) is not in project(%s)\n", *stranger, project_id);
    return CommonRsp::Fail(ErrUsersDoNotBelongInThisWorkspace);
  }
  auto allowed = HasRole(app, project_id, user, kRoleCreatePackage);
  if (!allowed.ok()) {
    OSVIK_ERRORF("get permission of %s in %s failed, %s\n", user, project_id, allowed.fault().ToString());
    return CommonRsp::Fail(allowed.fault());
  }
  if (!*allowed) return CommonRsp::Fail(ErrNotAllowed);
  Layout layout = layoutOf(app, project, true);
  if (!segmentable(files, layout.unpacker)) return CommonRsp::Fail(ErrInvalidParam);

  if (checksCompany(app)) {
    // The declared size is the client's word; the files listed are at least what it stores.
    if (auto q = checkCompany(app, project_id, std::max(size, filesSize(files))); !q.ok()) {
      return CommonRsp::Fail(q.fault());
    }
  }
  auto cfg = models::GetServerConfig(*app.db);
  if (!cfg.ok()) {
    OSVIK_ERRORF("get server config failed: %s\n", cfg.status().message());
    return CommonRsp::Fail(AdHocError(cfg.status().message()));
  }

  models::Package pkg;
  pkg.project_id = project_id;
  pkg.title = title;
  pkg.notes = notes;
  pkg.num_files = files_num;
  pkg.real_delete_expires = cfg->package_real_delete_expires_day * 86400;
  if (app.settings().mode != kModeEnterprise && pkg.real_delete_expires <= 0) {
    pkg.real_delete_expires = kHostedRealDeleteDefault;
  }
  if (project) {
    pkg.expires = project->pkg_expire;
    pkg.expires_after_download = project->pkg_expire_after_download;
  }
  prepareFiles(files, layout.storage_mode);
  if (auto made = app.core->CreatePackage(user, pkg, files, receivers, layout.unpacker); !made.ok()) {
    OSVIK_ERRORF("create package failed, %s\n", made.fault().ToString());
    return CommonRsp::Fail(ErrDBFailed);
  }

  json rsp;
  auto view = BuildApiPackage(app, pkg, nullptr, false, false, nullptr);
  rsp["package"] = view.ok() ? std::move(view).value() : json(nullptr);
  if (json fv = fileViews(app, files); !fv.empty()) rsp["files"] = std::move(fv);

  models::LogOperation row;
  row.operator_id = user;
  row.action = 3;
  row.project_id = project_id;
  row.operation_at = models::NowUnix();
  row.ip = ClientIp(req);
  row.details = "create package";
  row.data = packageRowJson(pkg).dump();
  row.company_id = project ? project->company_id : std::string();
  app.core->LogOperation(std::move(row));
  return CommonRsp::Json(rsp.dump());
}

CommonRsp AppendPackageFiles(const App& app, const Request& req) {
  const std::string user = CtxUserId(req);
  const std::string package_id = req.Param("id");
  std::vector<models::File> files;
  json body = json::parse(BodyForBinding(app, req, BindMode::kPlain), nullptr, false);
  if (body.is_discarded() || !profilesOf(body, &files) || !profilesFit(files)) {
    return CommonRsp::Fail(ErrInvalidParam);
  }

  auto job = app.core->GetPackageJob(user, package_id, 1);
  if (!job.ok()) {
    const platform::Status* s = job.fault().status();
    if (s != nullptr && models::IsNotExist(*s)) {
      OSVIK_ERRORF("user %s has not package job (%s %d)\n", user, package_id, 1);
      return CommonRsp::Fail(ErrResourceNotFound);
    }
    return CommonRsp::Fail(job.fault());
  }
  if (job->row.is_deleted) {
    OSVIK_ERRORF("package job %s was deleted\n", job->row.id);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  auto pkg = models::GetPackageUnscoped(*app.db, package_id);
  if (!pkg.ok()) return CommonRsp::Fail(ErrDBFailed);
  std::optional<msg::Project> project;
  if (app.settings().use_manage_rpc) {
    auto p = app.manage->GetProject(pkg->project_id);
    if (!p.ok()) return CommonRsp::Fail(ManageError(p.fault()));
    project = std::move(p).value();
  }
  if (auto m = CheckMember(app, pkg->project_id, user); !m.ok()) return CommonRsp::Fail(m.fault());
  Layout layout = layoutOf(app, project, false);
  if (!segmentable(files, layout.unpacker)) return CommonRsp::Fail(ErrInvalidParam);
  if (checksCompany(app) && !files.empty()) {
    if (auto q = checkCompany(app, pkg->project_id, filesSize(files)); !q.ok()) return CommonRsp::Fail(q.fault());
  }
  prepareFiles(files, layout.storage_mode);
  if (auto added = app.core->PackageAddFiles(job->row, files, layout.unpacker); !added.ok()) {
    OSVIK_ERRORF("package %s add files failed, %s\n", package_id, added.fault().ToString());
    return CommonRsp::Fail(ErrDBFailed);
  }
  json fv = fileViews(app, files);
  return CommonRsp::Json(fv.empty() ? "null" : fv.dump());
}

}  // namespace transfer::api
