// The package changes of its participants: receivers added and removed,
// packages deleted one by one or in batches, read marks, and a user's
// upload or download of a package started over.
#include <map>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"
#include "transfer/api/package_views.h"

namespace transfer::api {

using nlohmann::json;

namespace {

// Handles the requests that change who takes part in a package and how far they are. Each handler
// first passes livePackage, which checks the package, its project and the caller's membership, and
// then applies its own rule about the caller's role or job. Both delete routes end in
// deletePackages, and a receiver change is read back from the database before it is answered.
// Success is answered with a JSON null.
bool notExist(const Fault& f) { return f.status() != nullptr && models::IsNotExist(*f.status()); }

// The package row, the project read and the caller's membership; a
// soft-deleted package is 404 after the membership test.
Outcome<models::Package> livePackage(const App& app, const std::string& package_id, const std::string& caller) {
  // This read has to return soft-deleted rows too, because is_deleted is tested only at the end.
  auto pkg = models::GetPackageUnscoped(*app.db, package_id);
  if (!pkg.ok()) {
    if (!models::IsNotExist(pkg.status())) return pkg.status();
    OSVIK_ERRORF("no package %s\n", package_id);
    return ErrResourceNotFound;
  }
  // Only the success of this read matters; the project record itself is not used.
  auto p = app.manage->GetProject(pkg->project_id);
  if (!p.ok()) return ManageError(p.fault());
  if (auto m = CheckMember(app, pkg->project_id, caller); !m.ok()) return m.fault();
  // Tested after membership, so a caller outside the project gets the membership fault and does
  // not learn that the package was deleted.
  if (pkg->is_deleted) return ErrResourceNotFound;
  return std::move(pkg).value();
}

// Deletes packages of one project for `by`: an editor any, anybody else
// only those he uploads.
Outcome<> deletePackages(const App& app, const std::string& project_id, const std::vector<std::string>& ids,
                         const std::string& by) {
  // The permission is read once for the whole list, which is why all ids must belong to
  // project_id.
  auto perm = app.manage->GetUserPermission(project_id, by);
  if (!perm.ok()) return perm.fault();
  const auto& roles = perm->role_detail;
  const bool editor = std::find(roles.begin(), roles.end(), kRoleEditPackage) != roles.end();
  if (editor)
    OSVIK_INFOF("%s has permission to delete packages in project(%s), perm:%s\n", by, project_id, json(roles).dump());
  for (const auto& id : ids) {
    if (!editor) {
      // Operation 1 is upload. Without the edit role, the caller must have an upload job on each
      // package.
      auto job = models::GetPackageJob(*app.db, by, id, 1);
      if (!job.ok()) return ErrResourceNotFound;
    }
    // The first failure ends the loop and earlier deletions stay. If a non-editor uploads a and c
    // but not b, the list a, b, c deletes a, fails at b and never reaches c.
    if (auto d = app.core->PackageDelete(id, by); !d.ok()) return d.fault();
  }
  return {};
}

// The users of a receiver change that did not end as asked: an added user
// without an active job, a removed user who has no job to disable or whose
// job is still active.
std::vector<std::string> unchanged(const App& app, const std::string& package_id, const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) {
  // The jobs are read afresh, so this must run after the change. A user named in both lists is
  // reported in any case: an active job fails the removal, a disabled one fails the addition, and
  // no job fails both.
  std::vector<std::string> out;
  for (const auto& u : add) {
    auto j = models::GetPackageJob(*app.db, u, package_id, 2);
    if (!j.ok() || j->is_disable) out.push_back(u);
  }
  for (const auto& u : remove) {
    auto j = models::GetPackageJob(*app.db, u, package_id, 2);
    if (!j.ok() || !j->is_disable) out.push_back(u);
  }
  return out;
}

// The list a, b becomes "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& list) {
  std::string s;
  for (const auto& u : list) s += (s.empty() ? "" : ", ") + u;
  return s;
}

}  // namespace

CommonRsp ModifyPackageRecipients(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string package_id = req.Param("id");
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so is refused as an invalid parameter.
  json body = json::parse(BodyForBinding(app, req, BindMode::kShowReq), nullptr, false);
  std::vector<std::string> add, remove;
  if (!body.is_object()) return CommonRsp::Fail(ErrInvalidParam);
  try {
    // An absent or null key leaves its list empty. A value that is not an array of strings throws
    // and is answered as ErrInvalidParam.
    if (auto it = body.find("add_users"); it != body.end() && !it->is_null()) it->get_to(add);
    if (auto it = body.find("remove_users"); it != body.end() && !it->is_null()) it->get_to(remove);
  } catch (const json::exception&) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  auto pkg = livePackage(app, package_id, caller);
  if (!pkg.ok()) return CommonRsp::Fail(pkg.fault());
  std::vector<std::string> everyone = add;
  everyone.insert(everyone.end(), remove.begin(), remove.end());
  // Users to be removed are checked as well, so one non-member in either list stops the request
  // before anything is changed.
  auto stranger = FirstNonMember(app, pkg->project_id, everyone);
  if (!stranger.ok()) return CommonRsp::Fail(stranger.fault());
  if (!stranger->empty()) {
    OSVIK_ERRORF("user(%s) is not in project(%s)\n", *stranger, pkg->project_id);
    return CommonRsp::Fail(ErrUsersDoNotBelongInThisWorkspace);
  }
  auto editor = HasRole(app, pkg->project_id, caller, kRoleEditPackage);
  if (!editor.ok()) return CommonRsp::Fail(editor.fault());

  // The change is made against the upload job, and the branches decide who may reach it: an
  // editor, the uploader, or a receiver within limits. The uploader's job is tried before the
  // receiver's, so someone with both keeps the wider right.
  std::optional<PackageJobView> upload;
  if (*editor) {
    auto u = app.core->GetUploadPackageJob(package_id);
    if (u.ok()) upload = std::move(u).value();
  } else if (auto own = app.core->GetPackageJob(caller, package_id, 1); own.ok()) {
    upload = std::move(own).value();
  } else if (auto recv = app.core->GetPackageJob(caller, package_id, 2); recv.ok()) {
    // A receiver may only take himself off: for caller u1 that means no add_users and exactly u1
    // in remove_users.
    if (!add.empty() || remove.size() != 1 || remove.front() != caller) return CommonRsp::Fail(ErrNotAllowed);
    auto u = app.core->GetUploadPackageJob(package_id);
    if (u.ok()) upload = std::move(u).value();
  }
  // Reached without a job when the caller has no part in the package or when the upload job could
  // not be read.
  if (!upload) return CommonRsp::Fail(ErrResourceNotFound);
  if (auto m = app.core->PackageModifyRecipients(upload->row, add, remove, caller); !m.ok()) {
    return CommonRsp::Fail(m.fault());
  }
  // A change the core could not make for a user is answered, naming them.
  if (auto left = unchanged(app, package_id, add, remove); !left.empty()) {
    OSVIK_ERRORF("package(%s) receivers not changed: %s\n", package_id, joined(left));
    return CommonRsp::Fail(AdHocError("receivers not changed: " + joined(left)));
  }
  return CommonRsp::Json("null");
}

CommonRsp DeletePackage(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  auto pkg = livePackage(app, req.Param("id"), caller);
  if (!pkg.ok()) {
    // A bare not-found status becomes the service's own error, so a missing package is answered
    // like a deleted one.
    if (notExist(pkg.fault())) return CommonRsp::Fail(ErrResourceNotFound);
    return CommonRsp::Fail(pkg.fault());
  }
  if (auto d = deletePackages(app, pkg->project_id, {pkg->id}, caller); !d.ok()) return CommonRsp::Fail(d.fault());
  return CommonRsp::Json("null");
}

CommonRsp DeletePackages(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  std::vector<std::string> ids;
  if (!Decode(req.Body(), &ids).ok()) return CommonRsp::Fail(ErrInvalidParam);
  // Grouped by project because deletePackages reads the caller's permission once for each project.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& id : ids) {
    auto row = models::GetPackageUnscoped(*app.db, id);
    // An id whose row cannot be read is passed over, but a row that livePackage refuses ends the
    // request. No deletion has started by then, since all ids are checked in this first pass.
    if (!row.ok()) continue;
    auto pkg = livePackage(app, id, caller);
    if (!pkg.ok()) return CommonRsp::Fail(pkg.fault());
    groups[pkg->project_id].push_back(id);
  }
  std::optional<Error> failed;
  for (const auto& [project, list] : groups) {
    if (auto d = deletePackages(app, project, list, caller); !d.ok()) {
      OSVIK_ERRORF("delete packages of project %s failed, %s\n", project, d.fault().ToString());
      // One project's failure does not stop the others. If several fail, the last fault is the one
      // answered, and what was deleted stays deleted.
      failed = d.fault().AsError();
    }
  }
  if (failed) return CommonRsp::Fail(*failed);
  return CommonRsp::Json("null");
}

CommonRsp ModifyPackageReadStatus(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string package_id = req.Param("id");
  json body = json::parse(req.Body(), nullptr, false);
  // The body is a bare integer, not an object: 1 marks the package read and any other integer
  // marks it unread.
  if (!body.is_number_integer()) return CommonRsp::Fail(ErrInvalidParam);
  auto pkg = livePackage(app, package_id, caller);
  if (!pkg.ok()) return CommonRsp::Fail(pkg.fault());
  // The read mark belongs to the caller's download job (operation 2), so an uploader who is not
  // also a receiver gets ErrResourceNotFound.
  auto job = models::GetPackageJob(*app.db, caller, package_id, 2);
  if (!job.ok()) {
    if (!models::IsNotExist(job.status())) return CommonRsp::Fail(ErrDBFailed);
    OSVIK_ERRORF("user %s has not package job (%s %d)\n", caller, package_id, 2);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  // Only the read mark is written, so progress stored meanwhile stays.
  auto w = app.db->Exec("UPDATE `package_job` SET `is_read` = ?, `update_at` = ? WHERE `id` = ?",
                        body.get<int64_t>() == 1, platform::db::Time{models::NowUnix()}, job->id);
  if (!w.ok()) return CommonRsp::Fail(ErrDBFailed);
  return CommonRsp::Json("null");
}

CommonRsp ResetPackageTransfer(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string package_id = req.Param("id");
  json body = json::parse(BodyForBinding(app, req, BindMode::kShowReq), nullptr, false);
  // The type is tested first because value("op", "") below would throw on a number. A missing op
  // passes as an empty string and is then refused, since OperationNumber gives 0 for it.
  if (!body.is_object() || !body.value("op", json("")).is_string()) return CommonRsp::Fail(ErrInvalidParam);
  const int operation = OperationNumber(body.value("op", ""));
  if (operation == 0) return CommonRsp::Fail(ErrInvalidParam);
  auto pkg = livePackage(app, package_id, caller);
  if (!pkg.ok()) return CommonRsp::Fail(pkg.fault());
  // The job is looked up for the caller, so users can start over only their own transfer.
  auto job = app.core->GetPackageJob(caller, package_id, operation);
  if (!job.ok()) {
    if (!notExist(job.fault())) return CommonRsp::Fail(job.fault());
    OSVIK_ERRORF("user %s has not package job (%s %d)\n", caller, package_id, operation);
    return CommonRsp::Fail(ErrResourceNotFound);
  }
  // A disabled job is answered as if it did not exist.
  if (job->row.is_disable) return CommonRsp::Fail(ErrResourceNotFound);
  if (auto r = app.core->PackageJobReset(job->row); !r.ok()) return CommonRsp::Fail(r.fault());
  return CommonRsp::Json("null");
}

}  // namespace transfer::api
