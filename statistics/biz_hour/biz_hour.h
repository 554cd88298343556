// The per-user hourly pass (status row "002"): the transfer logs of each
// ended hour into cr_data_by_root_user_hour and
// cr_data_by_project_user_hour.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "statistics/biz_hour/aggregate.h"
#include "statistics/common/hour_loop.h"

namespace statistics::biz_hour {

class UserHourPass final : public HourPass {
 public:
  // `log`: the log tables; `report`: the report tables. Both outlive the pass.
  UserHourPass(platform::db::Db& log, platform::db::Db& report) : log_(log), report_(report) {}

  std::string StatusId() const override { return "002"; }
  platform::Status RemoveOldData(const std::string& hour_start, const std::string& hour_end) override;
  std::vector<Phase> Phases(const std::string& hour_start, const std::string& hour_end) override;
  bool Save(const std::string& hour_start, const std::string& hour_end) override;
  void Clear() override { acc_ = std::make_unique<HourAccumulator>(); }

  // DataByRootUserHourSave, DataByProjectUserHourSave: one transaction each.
  [[nodiscard]] platform::Status SaveRoot(const std::string& hour_start);
  [[nodiscard]] platform::Status SaveProject(const std::string& hour_start);

  // REQUIRES: no phase running.
  const HourAccumulator& accumulator() const { return *acc_; }

 private:
  platform::db::Db& log_;
  platform::db::Db& report_;
  std::unique_ptr<HourAccumulator> acc_ = std::make_unique<HourAccumulator>();
};

// Start of the per-user pass: the hour loop with this pass. True when it
// stopped at an hour not yet ended, false after a failure.
bool Start(platform::db::Db& log, const LoopEnv& env);

}  // namespace statistics::biz_hour
