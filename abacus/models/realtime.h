// Upload and download traffic of a root user over any range to the second:
// whole report hours from cr_data_by_root_user_hour where the report holds
// them (below status_dt of row "002"), the rest from log_task_hour, cached
// for 30 s.
#pragma once

#include <cstdint>
#include <string>

#include "abacus/models/records.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace abacus::models {

// The split of [start text, end text) into the report's whole hours and
// the log's edges. When `log_only`, the log is read for [start, end] with
// both ends inclusive and the other fields are unused.
struct RealTimePlan {
  std::string start, end;            // UTC texts of the range
  std::string span_start, span_end;  // whole hours inside the range
  std::string report_end;            // where the report's hours end: min(span_end, status_dt), >= span_start
  bool log_only = false;
};

// The split for a range (Unix seconds), the report's status_dt and the
// current UTC time text. The report is stale when status_dt + 120 minutes
// is before now; a stale report or a range shorter than an hour reads the
// log alone.
RealTimePlan PlanRealTime(int64_t start, int64_t end, const std::string& status_dt, const std::string& now);

// The figures, or kNotFound when status row "002" is missing, or the error
// of a failed query; nothing is cached then. `now` is the current UTC time
// text (mirel::GetNowUTC2()).
[[nodiscard]] platform::Result<RealTime> GetRootRealTime(platform::db::Db& report, platform::db::Db& log,
                                                         const std::string& root_user_id, int64_t start, int64_t end,
                                                         const std::string& now);

}  // namespace abacus::models
