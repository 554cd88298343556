// Applies an SQL file statement by statement (the report tables DDL).
#include "testing/report_tables.h"

#include <fstream>
#include <sstream>

namespace testing_util {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // For an all-blank string b is npos, and substr would throw.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string ReportTablesSqlPath() { return ZERIN_REPORT_TABLES_SQL; }

platform::Status ApplySqlFile(platform::db::Executor& db, const std::string& path) {
  std::ifstream in(path);
  if (!in) return {platform::Code::kNotFound, "cannot read " + path};
  std::string line, stmt;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t.rfind("--", 0) == 0) continue;
    // The line goes in untrimmed with its newline, so a "--" remark behind some SQL ends there and
    // does not swallow the next line.
    stmt += line;
    stmt += '\n';
    // Only a line's last non-blank character ends a statement; a ';' further left is sent along as
    // part of it.
    if (t.back() != ';') continue;
    stmt = trim(stmt);
    stmt.pop_back();
    auto r = db.Exec(stmt);
    if (!r.ok()) return {r.status().code(), r.status().message() + " in: " + stmt};
    stmt.clear();
  }
  // A last statement without ';' is still run; blank remains are not.
  if (!trim(stmt).empty()) {
    auto r = db.Exec(trim(stmt));
    if (!r.ok()) return {r.status().code(), r.status().message() + " in: " + stmt};
  }
  return {};
}

platform::Status ApplyReportTables(platform::db::Executor& db) { return ApplySqlFile(db, ReportTablesSqlPath()); }

}  // namespace testing_util
