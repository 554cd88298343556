// GET /packages/:id/files, GET /files/:id and POST /files_bunch/get: file
// views with segments and the progress of the uploader, the receivers or
// the caller.
#include <map>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"
#include "transfer/api/package_views.h"
#include "transfer/msg/json_fields.h"

namespace transfer::api {

using nlohmann::json;

// Access is decided in one of two ways. Without an operation the caller needs a role in the
// package's project; with upload or download the caller needs a package job of that kind. Either
// way the caller must also be a member of the project before any file is shown.
CommonRsp GetPackageFiles(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string package_id = req.Param("id");
  const std::optional<int> op_number = QueryOperation(req);
  // Tests whether a value is present, not whether it is zero: operation 0 is valid and means that
  // none was asked for.
  if (!op_number) return CommonRsp::Fail(ErrInvalidParam);
  const int operation = *op_number;
  const bool with_sender = QueryFlag(req, "with_sender");
  // For a download (2) the receivers are left out even when asked for. The state belongs to a job
  // of the caller, so without an operation there is none to show.
  const bool with_receivers = QueryFlag(req, "with_receivers") && operation != 2;
  const bool with_state = QueryFlag(req, "with_state") && operation != 0;
  const bool with_segs = QueryFlag(req, "with_segs");
  auto page = ParsePagination(req);
  // One cache serves the whole request and is passed to each file's view and state.
  LocalCache cache(app);

  if (operation == 0) {
    auto pkg = models::GetPackageUnscoped(*app.db, package_id);
    if (!pkg.ok()) {
      OSVIK_ERRORF("package %s not found\n", package_id);
      return CommonRsp::Fail(ErrResourceNotFound);
    }
    auto allowed = HasRole(app, pkg->project_id, caller, kRoleGetPackage);
    if (!allowed.ok()) return CommonRsp::Fail(allowed.fault());
    if (!*allowed) return CommonRsp::Fail(ErrNotAllowed);
  } else if (auto job = models::GetPackageJobUnscoped(*app.db, caller, package_id, operation); !job.ok()) {
    OSVIK_ERRORF("user %s has no package job %s %d\n", caller, package_id, operation);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  auto files = models::GetPackageFiles(*app.db, package_id, page ? &*page : nullptr);
  if (!files.ok()) return CommonRsp::Fail(ErrDBFailed);
  json rsp{{"total_num", page ? page->total_num : 0}, {"files", json::array()}};
  // Has to come before front() below, which is undefined on an empty list.
  if (files->empty()) return CommonRsp::Json(rsp.dump());

  const std::string& project_id = files->front().project_id;
  // Just the success of this call matters here; the project record itself is not used.
  auto p = app.manage->GetProject(project_id);
  if (!p.ok()) return CommonRsp::Fail(ManageError(p.fault()));
  if (auto m = CheckMember(app, project_id, caller); !m.ok()) return CommonRsp::Fail(m.fault());
  for (const auto& f : *files) {
    auto v = BuildApiFile(app, f, with_sender, with_receivers, with_segs, &cache);
    // A file whose view cannot be built is skipped and the rest are still answered, so a page can
    // hold fewer files than were read.
    if (!v.ok()) continue;
    if (with_state) (*v)["state"] = FileStateOf(app, caller, f.id, operation, &cache);
    rsp["files"].push_back(std::move(v).value());
  }
  // Without paging the total is the number of files in the answer: 5 files read and 1 skipped give
  // 4. With paging it stays the total_num taken from the page after the query.
  if (!page) rsp["total_num"] = rsp["files"].size();
  return CommonRsp::Json(rsp.dump());
}

// Follows the access rules of GetPackageFiles for one file, but checks the project and membership
// before looking at the role or the job.
CommonRsp GetFile(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string file_id = req.Param("id");
  const std::optional<int> op_number = QueryOperation(req);
  if (!op_number) return CommonRsp::Fail(ErrInvalidParam);
  const int operation = *op_number;
  // Counts only together with an operation, and then switches off every other flag. With no
  // operation it is ignored, and the other flags apply as sent.
  const bool only_seg = QueryFlag(req, "only_seg") && operation != 0;
  const bool with_sender = !only_seg && QueryFlag(req, "with_sender");
  const bool with_receivers = !only_seg && QueryFlag(req, "with_receivers") && operation != 2;
  const bool with_state = !only_seg && QueryFlag(req, "with_state");
  const bool with_segs = !only_seg && QueryFlag(req, "with_segs");

  auto file = models::GetFile(*app.db, file_id);
  if (!file.ok()) {
    if (!models::IsNotExist(file.status())) return CommonRsp::Fail(ErrDBFailed);
    OSVIK_ERRORF("file %s not found\n", file_id);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  auto p = app.manage->GetProject(file->project_id);
  if (!p.ok()) return CommonRsp::Fail(ManageError(p.fault()));
  if (auto m = CheckMember(app, file->project_id, caller); !m.ok()) return CommonRsp::Fail(m.fault());

  if (operation == 0) {
    auto allowed = HasRole(app, file->project_id, caller, kRoleGetPackage);
    if (!allowed.ok()) return CommonRsp::Fail(allowed.fault());
    if (!*allowed) return CommonRsp::Fail(ErrNotAllowed);
    // Without an operation the segments are always included, whatever with_segs says, and
    // with_state has no effect. A single file needs no shared cache, hence nullptr.
    auto v = BuildApiFile(app, *file, with_sender, with_receivers, true, nullptr);
    if (!v.ok()) return CommonRsp::Fail(ErrDBFailed);
    return CommonRsp::Json(v->dump());
  }
  auto job = models::GetPackageJobUnscoped(*app.db, caller, file->package_id, operation);
  if (!job.ok()) {
    if (!models::IsNotExist(job.status())) return CommonRsp::Fail(ErrDBFailed);
    OSVIK_ERRORF("user %s has no package %s, op:%d\n", caller, file->package_id, operation);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  if (only_seg) {
    // Answers with the segments' JSON alone, not wrapped in a file object. The job check above has
    // already passed.
    auto segs = BuildSegments(app, *file);
    if (!segs.ok()) return CommonRsp::Fail(segs.fault().AsError());
    return CommonRsp::Json(segs->dump());
  }
  auto v = BuildApiFile(app, *file, with_sender, with_receivers, with_segs, nullptr);
  if (!v.ok()) return CommonRsp::Fail(v.fault().AsError());
  if (with_state) (*v)["state"] = FileStateOf(app, caller, file->id, operation, nullptr);
  return CommonRsp::Json(v->dump());
}

// Files the caller may not see are left out without an error, so the answer can be shorter than
// the list of ids and callers must match files by id.
CommonRsp GetBunchFiles(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  // With exceptions switched off, malformed JSON gives a discarded value, which fails the
  // is_object test below and becomes an invalid parameter error.
  json body = json::parse(BodyForBinding(app, req, BindMode::kShowReq), nullptr, false);
  std::string op;
  int with_segs = 0;
  std::vector<std::string> ids;
  if (!body.is_object()) return CommonRsp::Fail(ErrInvalidParam);
  try {
    json_fields::Get(body, "op", &op);
    json_fields::Get(body, "with_segs", &with_segs);
    json_fields::Get(body, "fileids", &ids);
  } catch (const json_fields::FieldError&) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  // Tested before the conversion, so OperationNumber sees nothing but "", "upload" or "download".
  if (!op.empty() && op != "upload" && op != "download") return CommonRsp::Fail(ErrInvalidParam);
  const int operation = OperationNumber(op);
  // Without an operation the query gets no user, so the role check in the loop below decides what
  // the caller sees.
  auto files = models::GetBunchFiles(*app.db, ids, operation == 0 ? "" : caller, operation);
  if (!files.ok()) {
    OSVIK_ERRORF("get bunch files failed, %s\n", files.status());
    return CommonRsp::Fail(AdHocError(files.status().message()));
  }
  std::map<std::string, std::optional<std::string>> project_of;  // package -> live package's project
  // The operation is fixed for the request, so one map never mixes project ids with package ids.
  std::map<std::string, bool> allowed;                           // project, or package with op
  std::vector<models::File> kept;
  for (const auto& f : *files) {
    if (operation == 0) {
      if (!project_of.count(f.package_id)) {
        auto pkg = models::GetPackage(*app.db, f.package_id);
        // A failed lookup is remembered as nullopt, so further files of that package are dropped
        // without another read.
        project_of[f.package_id] = pkg.ok() ? std::optional<std::string>(pkg->project_id) : std::nullopt;
      }
      const auto& project = project_of[f.package_id];
      if (!project) continue;
      // Keyed by project: for three files in two packages of one project, the packages are read
      // twice but the role is checked once.
      if (!allowed.count(*project)) {
        auto role = HasRole(app, *project, caller, kRoleGetPackage);
        // Failing to learn the role ends the whole request, while a package that cannot be read
        // merely drops its files.
        if (!role.ok()) return CommonRsp::Fail(role.fault());
        allowed[*project] = *role;
      }
      if (allowed[*project]) kept.push_back(f);
    } else {
      if (!allowed.count(f.package_id)) {
        // Any failure of this read, a database error included, counts as having no job, and the
        // files are left out.
        allowed[f.package_id] = models::GetPackageJob(*app.db, caller, f.package_id, operation).ok();
      }
      if (allowed[f.package_id]) kept.push_back(f);
    }
  }
  LocalCache cache(app);
  json list = json::array();
  for (const auto& f : kept) {
    // Segments are added for exactly 1; any other number leaves them out.
    auto v = BuildApiFile(app, f, false, false, with_segs == 1, &cache);
    if (v.ok()) list.push_back(std::move(v).value());
  }
  return CommonRsp::Json(list.dump());
}

}  // namespace transfer::api
