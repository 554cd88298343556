// Building and upgrading the transfer schema, and the optional row cache.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/row_cache.h"

namespace transfer::models {

// Table names in sync order: core (package, file, package_job, file_job,
// task), log (log_op, log_package, log_file, log_task_hour, log_task) and
// archive (archive_package, archive_file, archive_packagejob,
// archive_filejob) tables.
const std::vector<std::string>& SyncedTableNames();
// The tables the row cache serves: the core tables and server_config.
const std::vector<std::string>& CachedTableNames();

// Creates the missing tables, columns and indexes of the core, log and
// archive tables, in that order; never drops or alters. Returns the DDL it
// ran (empty when the schema was complete) or the first failure. zone,
// server_config, company and project are not touched.
[[nodiscard]] platform::Result<std::vector<std::string>> SyncTables(platform::db::Executor& db);

// Switches the row cache on for CachedTableNames(). Off unless called.
void CacheTables(platform::db::Db& db, std::shared_ptr<platform::db::RowCache> cache);

}  // namespace transfer::models
