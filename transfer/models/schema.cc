// Schema sync of the transfer tables and the switch of the row cache.
#include "transfer/models/schema.h"

#include "platform/db/sync.h"
#include "transfer/models/tables.h"

namespace transfer::models {

// Keeps the name lists beside the calls they describe: SyncTables passes the table declarations to
// the sync in the order listed here, and CacheTables hands the second list to the database with
// the cache. The names are typed by hand, not read from the declarations, so a new table goes into
// both this list and the SyncTables call, at the same position.
const std::vector<std::string>& SyncedTableNames() {
  static const std::vector<std::string> names{
      "package",         "file",         "package_job",        "file_job",       "task",
      "log_op",          "log_package",  "log_file",           "log_task_hour",  "log_task",
      "archive_package", "archive_file", "archive_packagejob", "archive_filejob"};
  return names;
}

// server_config is cached although SyncTables leaves it alone; the log and archive tables are not
// cached.
const std::vector<std::string>& CachedTableNames() {
  static const std::vector<std::string> names{"package", "file", "package_job", "file_job", "task", "server_config"};
  return names;
}

platform::Result<std::vector<std::string>> SyncTables(platform::db::Executor& db) {
  return platform::db::SyncTables(db, PackageTable(), FileTable(), PackageJobTable(), FileJobTable(), TaskTable(),
                                  LogOperationTable(), LogPackageTable(), LogFileTable(), LogTaskHourTable(),
                                  LogTaskTable(), PackageArchiveTable(), FileArchiveTable(), PackageJobArchiveTable(),
                                  FileJobArchiveTable());
}

void CacheTables(platform::db::Db& db, std::shared_ptr<platform::db::RowCache> cache) {
  db.SetRowCache(std::move(cache), CachedTableNames());
}

}  // namespace transfer::models
