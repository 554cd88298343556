// The hour loop both passes run: read the pass's status row in the report
// database, choose the hour, mark it "START", clear the hour's old rows and
// the job's Redis database, run the pass's phases, save, mark it "OK" with
// status_dt at the hour's end, and go on with the next hour until one has
// not ended yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "statistics/common/phase.h"

namespace statistics {

// A row of cr_report_status.
struct CrReportStatus {
  std::string StatusId;
  std::string StatusCode;
  std::string StatusDt;
  std::string StatusDtTmp;  // "" for NULL
  std::string StatusName;
  std::string StatusInfo;
};

// The row `status_id`; nullopt when it is missing, the error when the query
// fails.
[[nodiscard]] platform::Result<std::optional<CrReportStatus>> ReadStatus(platform::db::Db& report,
                                                                         const std::string& status_id);

// "OK": status_dt = dt, status_dt_tmp = NULL; any other code: status_dt_tmp = dt.
[[nodiscard]] platform::Status UpdateStatus(platform::db::Db& report, const std::string& status_id,
                                            const std::string& dt, const std::string& code);

// What one pass brings to the loop. Called from the loop's thread only,
// never while a phase runs.
class HourPass {
 public:
  virtual ~HourPass() = default;
  // "002" or "003".
  virtual std::string StatusId() const = 0;
  // Deletes the hour's rows of the pass's tables.
  [[nodiscard]] virtual platform::Status RemoveOldData(const std::string& hour_start, const std::string& hour_end) = 0;
  // The phases, in order. Their workers may run concurrently.
  virtual std::vector<Phase> Phases(const std::string& hour_start, const std::string& hour_end) = 0;
  // Writes the hour; logs its own lines. False on failure.
  virtual bool Save(const std::string& hour_start, const std::string& hour_end) = 0;
  // Empties the accumulated state after a saved hour.
  virtual void Clear() = 0;
};

struct LoopEnv {
  platform::db::Db* report = nullptr;
  // FLUSHDB on the job's kept Redis connection.
  std::function<platform::Status()> flush_redis;
  RedisSource redis;
  // Unix seconds now.
  std::function<int64_t()> now;
  // Pause between two hours.
  std::chrono::milliseconds pause{1000};
};

// Runs hours until the next one has not ended (true) or a step fails
// (false; an hour already marked keeps "START").
bool RunHours(HourPass& pass, const LoopEnv& env);

}  // namespace statistics
