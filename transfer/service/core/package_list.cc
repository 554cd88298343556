// ListPackageJobs and PackageOfCaller: the membership and role checks and
// the reads of the package routes.
#include "transfer/service/core/package_list.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/common.h"
#include "transfer/service/core/membership.h"
#include "transfer/service/core/zone_lookup.h"

namespace transfer::core {

Outcome<std::vector<models::PackageJob>> ListPackageJobs(const PackageParts& parts, const std::string& caller,
                                                         const std::string& project_id, bool own,
                                                         const models::PackageJobFilter& filter, Pagination* paging,
                                                         std::optional<msg::Project>* project) {
  const rpc::Manage& manage = *parts.deps.manage;
  if (!project_id.empty()) {
    // Read whatever the management setting; the views then reuse it.
    auto p = manage.GetProject(project_id);
    if (!p.ok()) {
      OSVIK_ERRORF("get project %s failed, %s\n", project_id, p.fault().ToString());
      return ManageFailure(p.fault());
    }
    if (parts.settings.use_manage_rpc) *project = std::move(p).value();
  }
  // Without a project only the caller's own list is asked for, and there is
  // no project to be a member of (the management client refuses an empty id).
  if (!project_id.empty()) {
    if (auto m = CheckMember(manage, project_id, caller); !m.ok()) return m.fault();
  }
  if (!own) {
    auto allowed = HasRole(manage, project_id, caller, kProjectPermissionGetPackage);
    if (!allowed.ok()) return allowed.fault();
    if (!*allowed) return ErrNotAllowed;
  }
  auto jobs = models::GetPackageJobs(*parts.deps.db, &filter, paging);
  if (!jobs.ok()) {
    OSVIK_ERRORF("get package jobs failed, %s\n", jobs.status());
    return ErrDBFailed;
  }
  return std::move(jobs).value();
}

Outcome<models::Package> PackageOfCaller(const PackageParts& parts, const std::string& caller,
                                         const std::string& package_id, int operation, std::optional<PackageJob>* job) {
  if (operation != 0) {
    auto j = parts.package_jobs->GetPackageJob(caller, package_id, operation);
    if (!j.ok()) {
      if (models::IsNotExist(j.status())) {
        OSVIK_ERRORF("user %s has not package job (%s %d)\n", caller, package_id, operation);
        return ErrResourceNotFound;
      }
      return ErrDBFailed;
    }
    *job = std::move(j).value();
  }
  auto pkg = models::GetPackageUnscoped(*parts.deps.db, package_id);
  if (!pkg.ok()) {
    OSVIK_ERRORF("no package %s\n", package_id);
    return ErrResourceNotFound;
  }
  const rpc::Manage& manage = *parts.deps.manage;
  if (auto m = CheckMember(manage, pkg->project_id, caller); !m.ok()) return m.fault();
  if (!*job) {
    auto allowed = HasRole(manage, pkg->project_id, caller, kProjectPermissionGetPackage);
    if (!allowed.ok()) return allowed.fault();
    if (!*allowed) return ErrNotAllowed;
  }
  return std::move(pkg).value();
}

}  // namespace transfer::core
