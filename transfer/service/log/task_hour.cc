// The hourly record's arithmetic and its JSON.
#include "transfer/service/log/task_hour.h"

#include <nlohmann/json.hpp>

namespace transfer::logs {

namespace {

// Counts a task's reports into an hourly record, turns that record into a row and converts it to
// and from JSON. NewTaskHour opens a record, ApplyReport feeds it through CloseMinute and
// InputBitrate, and EndHour builds the row, at an hour boundary or when called directly. The state
// is all in the TaskHour passed in and nothing here locks, so calls for one record must not
// overlap. Boundaries lie strictly after their time: a start at 3600 gets next_hour 7200.
int64_t nextBoundary(int64_t t, int64_t period) { return t - (t % period) + period; }

}  // namespace

TaskHour NewTaskHour(int64_t start, uint64_t total_traffic, uint64_t total_bytes) {
  TaskHour h;
  h.next_hour = nextBoundary(start, 3600);
  h.next_minute = nextBoundary(start, 60);
  h.start_timestamp = h.update_timestamp = start;
  h.stage_bitrates.stage_cnt = kTaskHourStageCnt;
  // traffic_start and size_start stay 0, so a fresh record's Traffic() is the whole total given
  // here; ApplyReport sets both when it opens a following hour.
  h.rt_total_traffic = total_traffic;
  h.rt_total_bytes = total_bytes;
  return h;
}

void InputBitrate(TaskHour& h, uint64_t b) {
  if (b == 0) return;
  // 0 means no rate yet. Without this line the unsigned test b < 0 could never succeed and the
  // minimum would stay 0.
  if (h.min_bitrate == 0) h.min_bitrate = b;
  if (b > h.max_bitrate) {
    h.max_bitrate = b;
  } else if (b < h.min_bitrate) {
    h.min_bitrate = b;
  }
  h.bitrates_for_minute.push_back(b);
  h.stage_bitrates.Input(b);
}

void CloseMinute(TaskHour& h) {
  // A minute without samples adds no entry, so a position in minute_bitrates is not a minute of
  // the hour.
  if (!h.bitrates_for_minute.empty()) {
    uint64_t sum = 0;
    for (uint64_t v : h.bitrates_for_minute) sum += v;
    const uint64_t mean = sum / h.bitrates_for_minute.size();
    if (mean != 0) h.minute_bitrates.push_back(mean);
  }
  h.bitrates_for_minute.clear();
}

std::optional<models::LogTaskHour> ApplyReport(TaskHour& h, int64_t t, uint64_t b, uint64_t total_traffic,
                                               uint64_t total_bytes) {
  if (t < h.next_hour) {
    h.rt_total_traffic = total_traffic;
    h.rt_total_bytes = total_bytes;
    h.update_timestamp = t;
    const int64_t m = nextBoundary(t, 60);
    // The old minute closes before b is added, so b counts in its own minute: with next_minute
    // 120, a report at 125 gives 180 and closes first. A silent gap of several minutes closes just
    // one.
    if (m != h.next_minute) {
      CloseMinute(h);
      h.next_minute = m;
    }
    InputBitrate(h, b);
    return std::nullopt;
  }
  // The row is built before h is touched: it needs h.task, moved away below, and the totals of the
  // last report before the boundary, not those of this one.
  models::LogTaskHour row = EndHour(h);
  // Counting resumes at the boundary rather than at t, so consecutive hours leave no gap between
  // them.
  TaskHour next = NewTaskHour(h.next_hour, total_traffic, total_bytes);
  next.task = std::move(h.task);
  // Traffic since the last report falls to the new hour: with 300 at that report and 350 now, the
  // new hour opens with 50.
  next.traffic_start = h.rt_total_traffic;
  next.size_start = h.rt_total_bytes;
  next.cross_hour_cnt = h.cross_hour_cnt + 1;
  InputBitrate(next, b);
  h = std::move(next);
  return row;
}

models::LogTaskHour EndHour(TaskHour& h) {
  CloseMinute(h);
  models::LogTaskHour row;
  // With no closed minute the column keeps the row's default instead of an empty JSON array.
  if (!h.minute_bitrates.empty()) row.minute_bitrate_str = nlohmann::json(h.minute_bitrates).dump();
  row.avg_bitrate = h.stage_bitrates.CalcAvg();
  const models::Task& t = h.task.row;
  row.task_id = t.id;
  row.user_id = t.user_id;
  row.file_id = t.file_id;
  row.package_id = t.package_id;
  row.project_id = t.project_id;
  row.zone_id = t.zone_id;
  row.operation = t.operation;
  row.kesto_backend = t.kesto_backend;
  row.peer_ip = t.peer_ip;
  row.allocated_bitrate = t.allocated_bitrate;
  row.start_at = h.start_timestamp;
  // The row ends at the last update, not at the hour boundary, and period follows from it.
  row.finish_at = h.update_timestamp;
  row.period = static_cast<int>(h.update_timestamp - h.start_timestamp);
  row.traffic = h.Traffic();
  row.size = h.Size();
  row.min_bitrate = h.min_bitrate;
  row.max_bitrate = h.max_bitrate;
  return row;
}

// DecodeTaskHour reads these same keys; one renamed on a single side would silently come back as
// its default.
nlohmann::json TaskHourJson(const TaskHour& h) {
  return nlohmann::json{{"NextHour", h.next_hour},
                        {"CrossHourCnt", h.cross_hour_cnt},
                        {"TrafficStart", h.traffic_start},
                        {"SizeStart", h.size_start},
                        {"RTTotalTraffic", h.rt_total_traffic},
                        {"RTTotalBytes", h.rt_total_bytes},
                        {"Minbitrate", h.min_bitrate},
                        {"Maxbitrate", h.max_bitrate},
                        {"NextMinute", h.next_minute},
                        {"BitratesForMinute", h.bitrates_for_minute},
                        {"MinuteBitrates", h.minute_bitrates},
                        {"StageBitrates",
                         {{"StageCnt", h.stage_bitrates.stage_cnt},
                          {"Values", h.stage_bitrates.values},
                          {"StageValues", h.stage_bitrates.stage_values}}},
                        {"StartTimestamp", h.start_timestamp},
                        {"UpdateTimestamp", h.update_timestamp},
                        {"Closed", h.closed}};
}

platform::Status DecodeTaskHour(std::string_view text, TaskHour* h) {
  // With exceptions off, malformed text gives a discarded value, which the object test below
  // rejects.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return {platform::Code::kInvalid, "task hour: not a JSON object"};
  // An absent or null list reads as empty. The scalars below are stricter: an absent key takes its
  // default, but null or a wrong type throws and ends as kInvalid.
  auto list = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? std::vector<uint64_t>{} : it->get<std::vector<uint64_t>>();
  };
  try {
    TaskHour out;
    out.next_hour = j.value("NextHour", int64_t{0});
    out.cross_hour_cnt = j.value("CrossHourCnt", 0);
    out.traffic_start = j.value("TrafficStart", uint64_t{0});
    out.size_start = j.value("SizeStart", uint64_t{0});
    out.rt_total_traffic = j.value("RTTotalTraffic", uint64_t{0});
    out.rt_total_bytes = j.value("RTTotalBytes", uint64_t{0});
    out.min_bitrate = j.value("Minbitrate", uint64_t{0});
    out.max_bitrate = j.value("Maxbitrate", uint64_t{0});
    out.next_minute = j.value("NextMinute", int64_t{0});
    out.bitrates_for_minute = list(j, "BitratesForMinute");
    out.minute_bitrates = list(j, "MinuteBitrates");
    out.stage_bitrates.stage_cnt = kTaskHourStageCnt;
    if (auto s = j.find("StageBitrates"); s != j.end() && s->is_object()) {
      out.stage_bitrates.stage_cnt = s->value("StageCnt", kTaskHourStageCnt);
      out.stage_bitrates.values = list(*s, "Values");
      out.stage_bitrates.stage_values = list(*s, "StageValues");
    }
    out.start_timestamp = j.value("StartTimestamp", int64_t{0});
    out.update_timestamp = j.value("UpdateTimestamp", int64_t{0});
    out.closed = j.value("Closed", false);
    // Moved after the last read that can throw, so a failed decode leaves the caller's record and
    // its task as they were.
    out.task = std::move(h->task);
    *h = std::move(out);
  } catch (const nlohmann::json::exception& e) {
    return {platform::Code::kInvalid, std::string("task hour: ") + e.what()};
  }
  return {};
}

}  // namespace transfer::logs
