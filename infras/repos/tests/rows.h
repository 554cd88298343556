// Rows the repository tests write straight into the test databases: the
// management tables by plain inserts, the transfer tables through the
// transfer core's own table declarations. Each helper fails the test on a
// refused insert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace infras::repos::rows {

// Runs one statement; fails the test when it is refused.
void Sql(platform::db::Executor& db, const std::string& sql);
// The number of rows a COUNT(*) statement answers.
int64_t Count(platform::db::Executor& db, const std::string& sql);

void Company(platform::db::Executor& db, const std::string& id, const std::string& name);
// A user of a company (empty for none) in a security group (empty for none).
void User(platform::db::Executor& db, const std::string& id, const std::string& name, const std::string& company,
          const std::string& sg_id = "", int64_t company_role = 0, int64_t create_at = 1700000000);
void Blacklist(platform::db::Executor& db, const std::string& user_id);
void Login(platform::db::Executor& db, const std::string& user_id, int64_t state);
void Workspace(platform::db::Executor& db, const std::string& id, const std::string& name, const std::string& company,
               int64_t create_at = 1700000000);
void Member(platform::db::Executor& db, const std::string& id, const std::string& workspace, const std::string& user,
            int64_t role, const std::string& settings_id = "", int64_t create_at = 1700000000);
void Zone(platform::db::Executor& db, const std::string& id, const std::string& name, int64_t type,
          int64_t create_at = 1700000000);
void BindZone(platform::db::Executor& db, const std::string& company, const std::string& zone, int64_t create_at);
void Group(platform::db::Executor& db, const std::string& sg_id, const std::string& name, const std::string& company);
void Rule(platform::db::Executor& db, const std::string& sg_id, const std::string& rule, int64_t type = 0);

// Transfer tables.
struct PackageSpec {
  std::string id{}, workspace{}, title{};
  bool deleted = false;
  int64_t size = 0, origin_size = 0, num_files = 0;
  int64_t create_at = 1700000000;
  int64_t deleted_at = 0;
};
void Package(platform::db::Executor& db, const PackageSpec& p);
struct JobSpec {
  std::string id{}, package{}, user{};
  int operation = 1;
  int state = 0;
  bool deleted = false;
  int64_t start_at = 1700000000, finish_at = 0, deleted_at = 0;
};
void PackageJob(platform::db::Executor& db, const JobSpec& j);
void File(platform::db::Executor& db, const std::string& id, const std::string& package, const std::string& workspace,
          const std::string& name);
void FileJob(platform::db::Executor& db, const std::string& id, const std::string& file, const std::string& package,
             const std::string& user, int operation, int64_t start_at = 1700000000);
void Task(platform::db::Executor& db, const std::string& id, const std::string& user, const std::string& file,
          const std::string& package, const std::string& workspace, int operation, int state,
          int64_t create_at = 1700000000);
void LogTask(platform::db::Executor& db, const std::string& id, const std::string& workspace, int operation,
             int64_t traffic, int64_t start_at);

}  // namespace infras::repos::rows
