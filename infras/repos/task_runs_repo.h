// Which background tasks of one kind (exports, company deletions) one
// instance of a back end runs, kept in Redis so that the tasks a dead run
// left behind can be found: by the instance's next start, or by another
// instance once the dead one's lease has lapsed (task_lease_repo.h). An
// instance is named by its runner id, which stays the same across restarts
// of the same instance (its program, host and listen address) and differs
// between instances that run at the same time; the set is the hash
// <kind prefix> + runner id, one field per task id. Thread-safe; it uses
// mirel::cache's pool.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace infras::repos {

// The kind prefixes.
inline constexpr char kExportRunsPrefix[] = "EXPORT_RUNS";
inline constexpr char kDeletionRunsPrefix[] = "DELETE_RUNS";

class TaskRunsRepo {
 public:
  TaskRunsRepo(std::string prefix, std::string runner_id)
      : prefix_(std::move(prefix)), key_(KeyOf(prefix_, runner_id)) {}

  // The hash of `runner_id`'s tasks of the kind `prefix`.
  static std::string KeyOf(const std::string& prefix, const std::string& runner_id) { return prefix + runner_id; }

  // Enters / removes one task. A Redis failure is returned (callers log
  // it: a lost entry only means a killed run's task is not marked).
  [[nodiscard]] platform::Status Claim(const std::string& task_id);
  [[nodiscard]] platform::Status Release(const std::string& task_id);
  // The task ids in the hash, in no particular order.
  [[nodiscard]] platform::Result<std::vector<std::string>> Claimed();
  // Removes every entry.
  [[nodiscard]] platform::Status Clear();
  // Enters again every task this object claimed and has not released, for
  // when another instance took them over while this one was still alive.
  [[nodiscard]] platform::Status Reclaim();

  const std::string& prefix() const { return prefix_; }
  const std::string& key() const { return key_; }

 private:
  const std::string prefix_;
  const std::string key_;
  platform::Mutex mu_;
  std::set<std::string> mine_ GUARDED_BY(mu_);  // claimed here, not released
};

}  // namespace infras::repos
