// The Redis stores of background-task progress that the console polls:
// exports (keys "EXPORT_TI" + task id, named by the caller) and company
// deletions (the deletion task id). Each write stores the record's JSON,
// the task's company included, for 300 s from that write. The stores keep
// no state of their own; they use mirel::cache's pool.
#pragma once

#include <string>

#include "domain/models/task_state.h"
#include "platform/base/result.h"

namespace infras::repos {

constexpr int64_t kTaskStateSeconds = 300;

class ExportStateRepo {
 public:
  // Stores state under key, replacing any earlier value. Error "Cache
  // export state error!" when the store failed.
  [[nodiscard]] platform::Status Add(const std::string& key, const domain::models::ExportState& state);
  [[nodiscard]] platform::Status Update(const std::string& key, const domain::models::ExportState& state);
  // Error "Get export state from cache error!" for no entry, an entry that
  // does not decode, or a Redis failure.
  [[nodiscard]] platform::Result<domain::models::ExportState> Get(const std::string& key);
  // Never fails (a missing key is fine; a Redis failure is logged).
  void Delete(const std::string& key);
};

class DeleteCompanyStateRepo {
 public:
  // Error "Cache delete company state error!".
  [[nodiscard]] platform::Status Add(const std::string& key, const domain::models::DeleteCompanyState& state);
  [[nodiscard]] platform::Status Update(const std::string& key, const domain::models::DeleteCompanyState& state);
  // Error "Get delete company state from cache error!".
  [[nodiscard]] platform::Result<domain::models::DeleteCompanyState> Get(const std::string& key);
  void Delete(const std::string& key);
};

}  // namespace infras::repos
