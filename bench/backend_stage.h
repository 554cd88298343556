// What the back-end load programs stand on: fresh administration
// databases and Redis database 7 claimed on the servers of scripts/servers,
// and a back-end program started on them as a process, logging at level 6
// (every request writes its access-log line, as an operator's profile
// would).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "admin/tests/admin_harness.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace bench_backend {

// The system id the stage writes into server_config; the programs' token
// key is it followed by their key suffix.
constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";
constexpr char kAdminSuffix[] = "zAdm1n";  // the admin program's built-in key suffix

// Runs one statement of a seed; false (the statement and the reason on
// standard error) when it fails.
inline bool Exec(platform::db::Db& db, const std::string& sql) {
  auto r = db.Exec(sql);
  if (!r.ok()) std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.status().ToString().c_str());
  return r.ok();
}

// A sign-in token of `iss` ("<id>-<name>") under the key of `suffix`,
// valid for an hour.
inline std::string Token(const std::string& iss, const std::string& suffix) {
  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", iss).Set("iat", now).Set("exp", now + 3600);
  return platform::jwt::SignHs256(c, std::string(kSystemId) + suffix).value_or("");
}

// The database server's own counts (SHOW GLOBAL STATUS) around a load
// case: statements run and rows read by the storage engine. The servers of
// scripts/servers are this run's alone, so their difference over a case,
// divided by its requests, is what one request costs the database.
struct ServerCounts {
  int64_t statements = 0;  // Com_select + Com_insert + Com_update + Com_delete
  int64_t rows_read = 0;   // Innodb_rows_read (MySQL), Rows_read (MariaDB, which has no InnoDB one)
};

inline ServerCounts ReadServerCounts(platform::db::Db& db) {
  ServerCounts c;
  auto rows = db.Query(
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_select', 'Com_insert', 'Com_update', 'Com_delete', "
      "'Innodb_rows_read', 'Rows_read')");
  if (!rows.ok()) return c;
  int64_t innodb = -1, any = 0;
  for (auto r : *rows) {
    const std::string name = r.String(size_t{0}).value_or("");
    const int64_t v = std::atoll(r.String(1).value_or("0").c_str());
    if (name == "Innodb_rows_read") {
      innodb = v;
    } else if (name == "Rows_read") {
      any = v;
    } else {
      c.statements += v;
    }
  }
  c.rows_read = innodb >= 0 ? innodb : any;
  return c;
}

// "  N statements, M rows read per request" for the counts around `requests`.
inline void ReportServerCounts(const ServerCounts& before, const ServerCounts& after, uint64_t requests) {
  if (requests == 0) return;
  const double n = static_cast<double>(requests);
  std::printf("    %.1f statements, %.0f rows read per request\n",
              static_cast<double>(after.statements - before.statements) / n,
              static_cast<double>(after.rows_read - before.rows_read) / n);
}

// With "--no-blacklist-index" among the arguments, drops the blacklist's
// user_id index (the schema before it was declared); 1 when that fails.
inline int WithoutBlacklistIndex(int argc, char** argv, platform::db::Db& zerin) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-blacklist-index") {
      return Exec(zerin, "DROP INDEX `idx_yw_black_list_user_id` ON `yw_black_list`") ? 0 : 1;
    }
  }
  return 0;
}

// VmRSS or VmHWM ("key") of `pid` in MiB, -1 when unreadable.
inline double StatusMiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

// The indexes the console pages' reads need on the management service's
// user and project tables (bench/README.md, "the console pages' indexes"),
// which neither that service's schema nor the test schema has.
inline const char* const kManagementIndexes[] = {
    "CREATE INDEX `idx_user_company_id` ON `user` (`company_id`, `company_role`)",
    "CREATE INDEX `idx_project_company_id` ON `project` (`company_id`)",
};

// With "--management-indexes" among the arguments, creates
// kManagementIndexes; with "--no-package-index", drops the package table's
// (project_id, is_deleted) index (the schema before it was declared). 1
// when a statement fails.
inline int WithIndexArgs(int argc, char** argv, platform::db::Db& zerin) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--management-indexes") {
      for (const char* sql : kManagementIndexes) {
        if (!Exec(zerin, sql)) return 1;
      }
    } else if (a == "--no-package-index") {
      if (!Exec(zerin, "DROP INDEX `idx_package_project_deleted` ON `package`")) return 1;
    }
  }
  return 0;
}

struct Stage {
  std::unique_ptr<testing_util::AdminDatabases> dbs;
  std::optional<testing_util::RedisDbClaim> claim;

  platform::db::Db& db(testing_util::AdminDb which) { return dbs->db(which); }
};

// False (the reason on standard error) when the databases cannot be made
// or database 7 cannot be claimed.
inline bool Open(Stage* s) {
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return false;
  }
  s->dbs = std::move(*dbs);
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7);
  if (!claim.ok()) {
    std::fprintf(stderr, "redis: %s\n", claim.status().ToString().c_str());
    return false;
  }
  s->claim.emplace(std::move(*claim));
  return true;
}

// Starts `binary` with its profile in `dir` (`edit` may change the text);
// the port it listens on, or 0 with its output on standard error.
inline int Start(Stage& s, const testing_util::TempDir& dir, const std::string& binary,
                 std::unique_ptr<testing_util::ChildProcess>* child,
                 const std::function<void(std::string&)>& edit = {}) {
  std::string profile = admin::testing::BackendProfileText(
      [&](testing_util::AdminDb which) { return s.dbs->config(which); }, 0, dir.path());
  const std::string level = "level = 7";
  profile.replace(profile.find(level), level.size(), "level = 6");
  if (edit) edit(profile);
  dir.Write("profile.ini", profile);
  *child = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{binary, "--conf-dir", dir.path()},
                                                        dir.path(), dir.File("out.txt"));
  if (!(*child)->WaitForOutput("listening on port", std::chrono::seconds(30))) {
    std::fprintf(stderr, "%s did not start\n%s\n", binary.c_str(), (*child)->Output().c_str());
    return 0;
  }
  const std::string out = (*child)->Output();
  return std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));
}

}  // namespace bench_backend
