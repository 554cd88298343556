// Queries on the package table.
#include "transfer/models/package.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {

// Reads, updates and deletes rows of the package table. The save methods change the object first
// and then write only the named columns, so other fields changed in memory stay unsaved. Soft
// deletion is not applied by the table itself: each query adds its own is_deleted condition or,
// like GetPackageUnscoped, leaves it out.
std::string Package::String() const {
  return "<Package(id:" + id + " title:" + title + " num_files:" + std::to_string(num_files) +
         " size:" + std::to_string(size) + ")>";
}

platform::Status Package::SaveSize(Executor& db, uint64_t new_size) {
  size = new_size;
  return Done(PackageTable().UpdateColumns(db, *this, {"size"}));
}

platform::Status Package::SaveDownloadable(Executor& db, bool downloadable, int64_t now) {
  is_downloadable = downloadable;
  downloadable_at = now;
  return Done(PackageTable().UpdateColumns(db, *this, {"is_downloadable", "downloadable_at"}));
}

platform::Result<Package> GetPackage(Executor& db, const std::string& id) {
  return OneOrNotExist(PackageTable().Find().Eq("id", id).Eq("is_deleted", false).One(db));
}

platform::Result<Package> GetPackageUnscoped(Executor& db, const std::string& id) {
  return OneOrNotExist(PackageTable().Get(db, id));
}

// Removes the row itself, rather than setting is_deleted.
platform::Status PackageDelete(Executor& tx, const std::string& id) { return Done(PackageTable().Delete(tx, id)); }

platform::Result<std::vector<Package>> GetPackagesWithExpires(Executor& db, const Pagination* page) {
  // A value of 0 or less means the package never expires, hence the strict comparison.
  return AllLimited(db, PackageTable().Find().Eq("is_deleted", false).Where("`package`.`expires` > 0"), page);
}

platform::Result<std::vector<Package>> GetPackagesSoftDeleted(Executor& db, const Pagination* page) {
  return AllLimited(db, PackageTable().Find().Eq("is_deleted", true), page);
}

}  // namespace transfer::models
