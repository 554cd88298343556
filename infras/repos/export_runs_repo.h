// Which exports one instance of a back end runs, kept in Redis so that the
// instance's next start finds the exports its previous run left behind (a
// run that was killed never ended them). An instance is named by its
// runner id, which stays the same across restarts of the same instance
// (its program, host and listen address) and differs between instances
// that run at the same time; the set is the hash "EXPORT_RUNS" + runner
// id, one field per task id. Thread-safe; it uses mirel::cache's pool.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace infras::repos {

class ExportRunsRepo {
 public:
  explicit ExportRunsRepo(std::string runner_id) : key_("EXPORT_RUNS" + runner_id) {}

  // Enters / removes one task. A Redis failure is returned (callers log
  // it: a lost entry only means a killed run's export is not marked).
  [[nodiscard]] platform::Status Claim(const std::string& task_id);
  [[nodiscard]] platform::Status Release(const std::string& task_id);
  // The task ids entered and not removed, in no particular order.
  [[nodiscard]] platform::Result<std::vector<std::string>> Claimed();
  // Removes every entry.
  [[nodiscard]] platform::Status Clear();

  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

}  // namespace infras::repos
