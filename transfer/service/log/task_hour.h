// The open clock hour of a running task: traffic and bytes of the hour so
// far, the bit rates of the current minute, one mean per closed minute and
// the hour's lowest, highest and mean bit rate. A report past the hour's
// end, or the task's end, closes the hour into one log_task_hour row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "transfer/models/logs.h"
#include "transfer/service/core/stage_avg.h"
#include "transfer/service/core/task.h"

namespace transfer::logs {

inline constexpr int kTaskHourStageCnt = 300;

// JSON keys are the field names with a capital first letter, as noted.
struct TaskHour {
  core::Task task;  // not stored: attached again on every read

  int64_t next_hour = 0;                      // "NextHour": end of the counted hour (a full hour)
  int cross_hour_cnt = 0;                     // "CrossHourCnt": hour boundaries passed
  uint64_t traffic_start = 0;                 // "TrafficStart": the task's total traffic when the hour began
  uint64_t size_start = 0;                    // "SizeStart": its total bytes then
  uint64_t rt_total_traffic = 0;              // "RTTotalTraffic": its total traffic at the last report
  uint64_t rt_total_bytes = 0;                // "RTTotalBytes"
  uint64_t min_bitrate = 0;                   // "Minbitrate": lowest non-zero bit rate; 0 while none
  uint64_t max_bitrate = 0;                   // "Maxbitrate"
  int64_t next_minute = 0;                    // "NextMinute": end of the minute being collected
  std::vector<uint64_t> bitrates_for_minute;  // "BitratesForMinute": non-zero rates of this minute
  std::vector<uint64_t> minute_bitrates;      // "MinuteBitrates": integer mean per closed minute
  core::StageAvg stage_bitrates;              // "StageBitrates": {"StageCnt", "Values", "StageValues"}
  int64_t start_timestamp = 0;                // "StartTimestamp": the task's start or the hour boundary
  int64_t update_timestamp = 0;               // "UpdateTimestamp": the last report or the task's end
  // "Closed": the task's end closed the record; nothing changes it after.
  bool closed = false;

  // The hour's traffic and bytes so far; 0, not a wrapped count, when a
  // node's totals went back (a restarted transfer counts anew).
  uint64_t Traffic() const { return rt_total_traffic > traffic_start ? rt_total_traffic - traffic_start : 0; }
  uint64_t Size() const { return rt_total_bytes > size_start ? rt_total_bytes - size_start : 0; }
};

// A record counting from `start` (Unix seconds) with the task's totals.
TaskHour NewTaskHour(int64_t start, uint64_t total_traffic, uint64_t total_bytes);
// Adds a non-zero bit rate to the minute, the extremes and the mean.
void InputBitrate(TaskHour& h, uint64_t bitrate);
// Closes the current minute: its integer mean, when not 0, joins
// minute_bitrates; the minute's samples empty.
void CloseMinute(TaskHour& h);

// Applies one progress report of the record's task at node time t with bit
// rate b and the task's current totals. Before the hour's end the record
// moves on; at or after it the finished hour's row is returned and h
// becomes the next hour's record, which counts from the closed hour's last
// totals.
std::optional<models::LogTaskHour> ApplyReport(TaskHour& h, int64_t t, uint64_t b, uint64_t total_traffic,
                                               uint64_t total_bytes);
// Closes the hour into its row (the task's fields from h.task).
models::LogTaskHour EndHour(TaskHour& h);

nlohmann::json TaskHourJson(const TaskHour& h);
// kInvalid for text that is not a record's JSON; h.task is untouched.
[[nodiscard]] platform::Status DecodeTaskHour(std::string_view text, TaskHour* h);

}  // namespace transfer::logs
