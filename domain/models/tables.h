// The table declarations of the administration records, with the widths
// and flags of the deployment's schema. The back ends never create or
// alter these tables (no sync runs on them); they read and write rows
// through these declarations.
#pragma once

#include "domain/models/admin_records.h"
#include "domain/models/company.h"
#include "domain/models/security_group.h"
#include "domain/models/settings.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"
#include "platform/db/table.h"

namespace domain::models {

// [db_admin]
const platform::db::Table<AuthUser>& AuthUserTable();
// [db_zerin]
const platform::db::Table<NotificationRecord>& NotificationRecordTable();
const platform::db::Table<Blacklist>& BlacklistTable();
const platform::db::Table<Company>& CompanyTable();
const platform::db::Table<CompanyZone>& CompanyZoneTable();
const platform::db::Table<User>& UserTable();
const platform::db::Table<Workspace>& WorkspaceTable();
const platform::db::Table<ProjectUser>& ProjectUserTable();
const platform::db::Table<WorkspaceMemberPermission>& WorkspaceMemberPermissionTable();
const platform::db::Table<SecurityGroup>& SecurityGroupTable();
const platform::db::Table<SecurityGroupDetail>& SecurityGroupDetailTable();
const platform::db::Table<Zone>& ZoneTable();
const platform::db::Table<ServerConfig>& ServerConfigTable();
const platform::db::Table<SmtpServer>& SmtpServerTable();
// The transfer service's tables, read only. package.deleted_at and
// package_job.deleted_at are soft-deletion marks.
const platform::db::Table<Package>& PackageTable();
const platform::db::Table<PackageJob>& PackageJobTable();
const platform::db::Table<File>& FileTable();
const platform::db::Table<FileJob>& FileJobTable();
const platform::db::Table<TransferTask>& TransferTaskTable();
const platform::db::Table<Task>& TaskTable();
// log_op: [db_zerin] in the platform back end, [db_log] in the company one.
const platform::db::Table<OperationLog>& OperationLogTable();

// Every declaration above, for checks against a live schema.
struct TableEntry {
  const platform::db::Schema* schema;
  bool admin_db;  // in [db_admin] rather than [db_zerin]
};
const std::vector<TableEntry>& AllTables();

}  // namespace domain::models
