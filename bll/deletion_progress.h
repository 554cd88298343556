// Where a company deletion writes its progress record: Redis under the bare
// task id for 300 s from each write (RedisDeletionProgress), or whatever a
// caller puts in its place.
#pragma once

#include <string>

#include "domain/models/task_state.h"
#include "infras/repos/task_state_repos.h"
#include "platform/base/result.h"

namespace bll {

class DeletionProgress {
 public:
  virtual ~DeletionProgress() = default;
  // The first write of a task's record.
  [[nodiscard]] virtual platform::Status Add(const std::string& task_id,
                                             const domain::models::DeleteCompanyState& state) = 0;
  // Every later write.
  [[nodiscard]] virtual platform::Status Update(const std::string& task_id,
                                                const domain::models::DeleteCompanyState& state) = 0;
};

class RedisDeletionProgress final : public DeletionProgress {
 public:
  // REQUIRES: states outlives this.
  explicit RedisDeletionProgress(infras::repos::DeleteCompanyStateRepo& states) : states_(states) {}
  platform::Status Add(const std::string& task_id, const domain::models::DeleteCompanyState& state) override {
    return states_.Add(task_id, state);
  }
  platform::Status Update(const std::string& task_id, const domain::models::DeleteCompanyState& state) override {
    return states_.Update(task_id, state);
  }

 private:
  infras::repos::DeleteCompanyStateRepo& states_;
};

}  // namespace bll
