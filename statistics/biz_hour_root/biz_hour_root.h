// The per-company hourly pass (status row "003"): one cr_overview row per
// company and hour, and one user_info_dt row per user created in the hour.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/db.h"
#include "statistics/biz_hour_root/overview.h"
#include "statistics/common/hour_loop.h"

namespace statistics::biz_hour_root {

class CompanyHourPass final : public HourPass {
 public:
  // `log` holds the log tables and user, project and company; `report` the
  // report tables. Both outlive the pass.
  CompanyHourPass(platform::db::Db& log, platform::db::Db& report);

  // InitGlobalA: seeds the map with a zero record per company. False when
  // the company list cannot be read (logged).
  bool Init();

  std::string StatusId() const override { return "003"; }
  platform::Status RemoveOldData(const std::string& hour_start, const std::string& hour_end) override;
  std::vector<Phase> Phases(const std::string& hour_start, const std::string& hour_end) override;
  bool Save(const std::string& hour_start, const std::string& hour_end) override;
  // OverViewClear: a new map seeded from the company table.
  void Clear() override;

  // REQUIRES: no phase running.
  const OverViewMap& map() const { return hmOverView_; }
  // How user_info_dt batches run; DoExecBatch on the report pool unless set.
  void SetUserInfoExec(ExecBatch exec) { user_info_exec_ = std::move(exec); }

 private:
  [[nodiscard]] platform::Status seed();
  void merge(const OverViewMap& local);

  platform::db::Db& log_;
  platform::db::Db& report_;
  ExecBatch user_info_exec_;
  platform::Mutex mtx_;
  // Guarded by mtx_ while a phase runs, read without it between phases (not
  // annotated: the analysis has no notion of phases).
  OverViewMap hmOverView_;
};

// Start of the per-company pass: InitGlobalA, then the hour loop. True when
// it stopped at an hour not yet ended, false after a failure.
bool Start(platform::db::Db& log, const LoopEnv& env);

}  // namespace statistics::biz_hour_root
