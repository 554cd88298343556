// The operation log (log_op: [db_zerin] in the platform back end, [db_log]
// in the company one) and the transfer tasks behind jobs (task), read only.
// Their sort keys are whole order clauses of the callers' own; only the
// one clause each list uses is accepted, any other is refused with
// kInvalid before anything is read.
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class OperationLogRepo final : public domain::repos::IOperationLogRepo {
 public:
  // The one accepted sort clause.
  static constexpr const char* kNewestFirst = "operation_at desc";

  // REQUIRES: db outlives the repository.
  explicit OperationLogRepo(platform::db::Db& db) : db_(db) {}
  // The activities of an operator, of an action, of a company.
  domain::repos::List<domain::models::OperationLog> Find(const domain::repos::OperationLogQuery* q) override;

 private:
  platform::db::Db& db_;
};

class TaskRepo final : public domain::repos::ITaskRepo {
 public:
  static constexpr const char* kOldestFirst = "create_at asc";

  explicit TaskRepo(platform::db::Db& db) : db_(db) {}
  // Operation 0 means any operation.
  domain::repos::List<domain::models::Task> Find(const domain::repos::TaskQuery* q) override;

 private:
  platform::db::Db& db_;
};

}  // namespace infras::repos
