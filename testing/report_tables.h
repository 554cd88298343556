// Creates the statistics job's report tables and their two status rows in a
// database, from statistics/sql/report_tables.sql of this source tree (the
// file installers apply), so tests run against exactly the installed DDL.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace testing_util {

// Absolute path of statistics/sql/report_tables.sql in the source tree.
std::string ReportTablesSqlPath();

// Runs every statement of the SQL file at `path` on `db`, in file order.
// Statements end with ';' at the end of a line; lines starting with "--"
// are comments. Errors: kNotFound (file unreadable), or the first failing
// statement's error, its text in the message.
platform::Status ApplySqlFile(platform::db::Executor& db, const std::string& path);

// ApplySqlFile(db, ReportTablesSqlPath()): the five report tables, and rows
// "002" and "003" at "OK" with status_dt the current UTC hour.
// REQUIRES: db is MariaDB/MySQL.
platform::Status ApplyReportTables(platform::db::Executor& db);

}  // namespace testing_util
