// Task record: text form, end test and the JSON of the live figures.
#include "transfer/service/core/task.h"

#include <nlohmann/json.hpp>

#include "transfer/msg/settings.h"

namespace transfer::core {
namespace {

// Converts a task's live figures to and from JSON and tells from its row whether it has ended.
// TaskRecordJson and DecodeTaskRecord use the same keys, so a change to one needs the other.
// Writing turns empty lists and absent averages into null, and reading leaves the target's value
// alone where a key is missing or null.
nlohmann::json listOrNull(const std::vector<uint64_t>& v) { return v.empty() ? nlohmann::json() : nlohmann::json(v); }

template <class T>
void readKey(const nlohmann::json& j, const char* key, T* out) {
  auto it = j.find(key);
  // A value of the wrong type makes get_to throw, which DecodeTaskRecord turns into kInvalid.
  if (it != j.end() && !it->is_null()) it->get_to(*out);
}

}  // namespace

std::string Task::String() const {
  return "<Task(" + row.id + " " + row.user_id + "_" + OperationString(row.operation) + "_" + row.file_id + ")>";
}

bool Task::IsFinished() const {
  return row.state == models::kTaskEnded || row.state == models::kTaskAborted || row.finish_at != 0;
}

nlohmann::json TaskRecordJson(const Task& t) {
  nlohmann::json j;
  if (t.stage_bitrates) {
    j["StageBitrates"] = {{"StageCnt", t.stage_bitrates->stage_cnt},
                          {"Values", listOrNull(t.stage_bitrates->values)},
                          {"StageValues", listOrNull(t.stage_bitrates->stage_values)}};
  } else {
    j["StageBitrates"] = nullptr;
  }
  j["Bitrate"] = t.bitrate;
  j["Maxbitrate"] = t.max_bitrate;
  j["Minbitrate"] = t.min_bitrate;
  j["RTTotalBytes"] = t.rt_total_bytes;
  j["RTTotalTraffic"] = t.rt_total_traffic;
  return j;
}

platform::Status DecodeTaskRecord(std::string_view text, Task* t) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return {platform::Code::kInvalid, "task record: not a JSON object"};
    auto sb = j.find("StageBitrates");
    if (sb != j.end() && sb->is_object()) {
      StageAvg a;
      readKey(*sb, "StageCnt", &a.stage_cnt);
      // With a stage size of zero or below, StageAvg would never fold and values would grow with
      // each sample.
      if (a.stage_cnt <= 0) a.stage_cnt = kTaskStageCnt;
      readKey(*sb, "Values", &a.values);
      readKey(*sb, "StageValues", &a.stage_values);
      // Assigned only once its three keys are read, so a malformed list throws before the old
      // averages are replaced.
      t->stage_bitrates = std::move(a);
    }
    readKey(j, "Bitrate", &t->bitrate);
    readKey(j, "Maxbitrate", &t->max_bitrate);
    readKey(j, "Minbitrate", &t->min_bitrate);
    readKey(j, "RTTotalBytes", &t->rt_total_bytes);
    readKey(j, "RTTotalTraffic", &t->rt_total_traffic);
    return {};
  } catch (const nlohmann::json::exception& e) {
    return {platform::Code::kInvalid, std::string("task record: ") + e.what()};
  }
}

}  // namespace transfer::core
