// The run-time record of a task: its database row, read anew for every
// operation, plus the live figures kept as JSON in the Redis hash
// "zerin:tasks" (field: task id), where the administration back ends read
// the current bit rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "transfer/models/task.h"
#include "transfer/service/core/stage_avg.h"

namespace transfer::core {

inline constexpr int kTaskStageCnt = 1000;

struct Task {
  models::Task row;  // not serialised
  // The row as it was read under the task's lock: what a save compares
  // (guarded_save.h). Not serialised.
  models::Task read;

  std::optional<StageAvg> stage_bitrates;  // "StageBitrates"
  uint64_t bitrate = 0;                    // "Bitrate": last non-zero reported bit rate, bits/s
  uint64_t max_bitrate = 0;                // "Maxbitrate"
  uint64_t min_bitrate = 0;                // "Minbitrate": lowest non-zero reported bit rate
  uint64_t rt_total_bytes = 0;             // "RTTotalBytes": latest "total_bytes"
  uint64_t rt_total_traffic = 0;           // "RTTotalTraffic": latest "total_traffic"

  // The state the end report carried (2 finished, 3 failed or stopped)
  // when this record's last change ended the task; 0 otherwise. The row's
  // state is 0 instead when no traffic was reported. Not serialised.
  int end_report_state = 0;

  // "<Task(<id> <user>_<operation letter>_<file>)>"
  std::string String() const;
  // True once the task has ended: state 2 or 3, or a finish time, which
  // also marks a task that ended in state 0 because no data moved.
  bool IsFinished() const;
};

// The JSON of the live figures: "StageBitrates" ({"StageCnt", "Values",
// "StageValues"}, an empty list as null), "Bitrate", "Maxbitrate",
// "Minbitrate", "RTTotalBytes", "RTTotalTraffic".
nlohmann::json TaskRecordJson(const Task& t);
// Reads the live figures of `text` into *t (row fields untouched). kInvalid
// for text that is not such JSON.
[[nodiscard]] platform::Status DecodeTaskRecord(std::string_view text, Task* t);

}  // namespace transfer::core
