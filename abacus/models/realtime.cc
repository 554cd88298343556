// Real-time traffic: report hours and log edges.
#include "abacus/models/realtime.h"

#include "abacus/common/log.h"
#include "mirel/utils/cache/redis.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"

namespace abacus::models {
namespace {

constexpr int kRealtimeExpire = 30;
constexpr long kStaleMinutes = 120;

// Cuts "YYYY-MM-DD HH:MM:SS" after the hour: a time of 14:20:05 becomes 14:00:00. The text must
// have at least its 13 characters up to the hour.
std::string hourOf(const std::string& text) { return text.substr(0, 13) + ":00:00"; }

// Rows of (operation, sum of traffic): 1 adds to up, 2 to down.
void addLogRows(const mirel::db::TextRows& rows, RealTime* rt) {
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    // Rows with any other operation are left out of both figures.
    if (row[0] == "1") rt->traffic_up += FigureOf(row[1]);
    if (row[0] == "2") rt->traffic_down += FigureOf(row[1]);
  }
}

}  // namespace

// Example: start 10:15:30, end 14:20:00, status_dt 13:00:00 and a fresh report. The span is
// 11:00:00 to 14:00:00 and report_end 13:00:00, so the report gives the hours of 11 and 12, and
// the log gives 10:15:30 to 11:00:00 and 13:00:00 to 14:20:00.
RealTimePlan PlanRealTime(int64_t start, int64_t end, const std::string& status_dt, const std::string& now) {
  RealTimePlan p;
  p.start = mirel::TimeStamp2StrL(start);
  p.end = mirel::TimeStamp2StrL(end);
  p.span_start = p.start.substr(11) == "00:00:00" ? p.start : hourOf(mirel::AddOneHour(p.start));
  p.span_end = hourOf(p.end);
  const auto length = mirel::DtDiff(p.start, p.end);
  // The times are compared as texts here and below. That works only while all of them share the
  // fixed-width form with the largest unit first.
  const bool stale = mirel::AddMinute(status_dt, kStaleMinutes) < now;
  p.log_only = stale || length < std::chrono::hours(1);
  p.report_end = std::min(p.span_end, status_dt);
  // When status_dt lies before the first whole hour, the report's part becomes empty instead of
  // reversed, and the log's two ranges meet at span_start without overlapping.
  if (p.report_end < p.span_start) p.report_end = p.span_start;
  return p;
}

platform::Result<RealTime> GetRootRealTime(platform::db::Db& report, platform::db::Db& log,
                                           const std::string& root_user_id, int64_t start, int64_t end,
                                           const std::string& now) {
  const std::string start_text = mirel::TimeStamp2StrL(start);
  const std::string end_text = mirel::TimeStamp2StrL(end);
  // The key holds both ends to the second, so only the very same range hits. It does not hold
  // `now` or status_dt: a stored answer stays as it is until it expires, even if the report moves
  // on.
  const std::string key = "ab_rr__" + root_user_id + "_" + start_text + "_" + end_text;
  LogTrace("[cache key]：" + key);
  nlohmann::json cached;
  if (mirel::cache::DoGet(key, &cached)) {
    if (auto rt = RealTimeFrom(cached)) return *rt;
  }
  auto status = mirel::db::DoQuery(report, "select status_dt  from cr_report_status where status_id = ?", "002");
  // A failed query and a missing row share the log line but not the result: the first passes its
  // own error on, the second becomes kNotFound.
  if (!status.ok() || status->empty() || status->front().empty()) {
    LogTrace("没有找到cr_report_status记录。status_id:002");
    if (!status.ok()) return status.status();
    return platform::Status(platform::Code::kNotFound, "no report status row 002");
  }
  const RealTimePlan p = PlanRealTime(start, end, status->front()[0], now);
  LogTrace("GetRootRealTime startAtStr:" + p.start);
  LogTrace("GetRootRealTime endAtStr:" + p.end);
  LogTrace("GetRootRealTime startDt:" + p.span_start);
  LogTrace("GetRootRealTime endDt:" + p.span_end);

  RealTime rt;
  if (p.log_only) {
    auto rows = mirel::db::DoQuery(log,
                                   "select operation,sum(traffic)  from log_task_hour where  finish_at >= ? and "
                                   "finish_at <= ? and root_user_id = ? group by operation",
                                   p.start, p.end, root_user_id);
    if (!rows.ok()) return rows.status();
    addLogRows(*rows, &rt);
  } else {
    // The report holds whole hours only below status_dt; the log covers
    // the rest of the range, so every second is counted once.
    auto hours = mirel::db::DoQuery(report,
                                    "select sum(traffic_up),sum(traffic_down)  from cr_data_by_root_user_hour "
                                    "where user_id = ?  and dt < ? and dt >= ?",
                                    root_user_id, p.report_end, p.span_start);
    if (!hours.ok()) return hours.status();
    if (!hours->empty() && hours->front().size() >= 2) {
      rt.traffic_up += FigureOf(hours->front()[0]);
      rt.traffic_down += FigureOf(hours->front()[1]);
    }
    // The second range starts at report_end, not at span_end, so whole hours the report does not
    // hold yet are read here. Both ranges leave out their upper end, which keeps a task on a
    // boundary from counting twice.
    auto edges = mirel::db::DoQuery(log,
                                    "select operation,sum(traffic)  from log_task_hour where "
                                    "((finish_at >= ? and finish_at < ?) or (finish_at >= ? and finish_at < ?)) "
                                    "and root_user_id = ? group by operation",
                                    p.start, p.span_start, p.report_end, p.end, root_user_id);
    if (!edges.ok()) return edges.status();
    addLogRows(*edges, &rt);
  }
  (void)mirel::cache::DoSet(key, nlohmann::json(ToJson(rt)), kRealtimeExpire);
  // No query here reads a size, so that figure is answered as 0.
  return rt;
}

}  // namespace abacus::models
