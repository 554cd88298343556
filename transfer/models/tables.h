// The table declarations of the transfer schema, for the engines, log
// writers and archive code that query or insert rows themselves. Columns,
// types, keys and defaults are the schema that SyncTables builds.
#pragma once

#include "platform/db/table.h"
#include "transfer/models/archives.h"
#include "transfer/models/file.h"
#include "transfer/models/file_job.h"
#include "transfer/models/logs.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/task.h"
#include "transfer/models/zone.h"

namespace transfer::models {

// Core tables.
const platform::db::Table<Package>& PackageTable();
const platform::db::Table<File>& FileTable();
const platform::db::Table<PackageJob>& PackageJobTable();
const platform::db::Table<FileJob>& FileJobTable();
const platform::db::Table<Task>& TaskTable();
// Log tables.
const platform::db::Table<LogOperation>& LogOperationTable();
const platform::db::Table<LogPackage>& LogPackageTable();
const platform::db::Table<LogFile>& LogFileTable();
const platform::db::Table<LogTaskHour>& LogTaskHourTable();
const platform::db::Table<LogTask>& LogTaskTable();
// Archive tables.
const platform::db::Table<PackageArchive>& PackageArchiveTable();
const platform::db::Table<FileArchive>& FileArchiveTable();
const platform::db::Table<PackageJobArchive>& PackageJobArchiveTable();
const platform::db::Table<FileJobArchive>& FileJobArchiveTable();
// Read-only tables kept by the management service (never synced).
const platform::db::Table<Zone>& ZoneTable();
const platform::db::Table<ServerConfig>& ServerConfigTable();

}  // namespace transfer::models
