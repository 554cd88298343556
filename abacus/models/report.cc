// Report queries of the root-user, project and user families.
#include "abacus/models/report.h"

#include "abacus/common/log.h"
#include "abacus/models/cached_answer.h"
#include "abacus/models/day_fill.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"

namespace abacus::models {

const Family kRootFamily = {"cr_data_by_root_user_hour", "user_id", "ab_rd__", "ab_rs__", "ab_rt__", false};
// The project and user families read the same table and differ in the column they select by. Their
// key prefixes must stay distinct, because the keys hold neither table nor column and equal ids
// would otherwise share answers.
const Family kProjectFamily = {"cr_data_by_project_user_hour", "project_id", "ab_pd__", "ab_ps__", "ab_pt__", true};
const Family kUserFamily = {"cr_data_by_project_user_hour", "user_id", "ab_ud__", "ab_us__", "ab_ut__", false};

namespace {

constexpr int kReportExpire = 600;

// The 24 figures; a stored minimum of 0 means "no value" and is skipped.
const std::string kFigureColumns =
    "sum(traffic_up), sum(traffic_down), sum(period_up), sum(period_down), max(max_bitrate_up), "
    "max(max_bitrate_down), min(nullif(min_bitrate_up, 0)), min(nullif(min_bitrate_down, 0)), sum(file_cnt_up_s1), "
    "sum(file_cnt_up_s2), sum(file_cnt_up_s3), sum(file_cnt_up_s4), sum(file_cnt_up_s5), sum(file_cnt_up_s6), "
    "sum(file_cnt_up_s7), sum(file_cnt_up_s8), sum(file_cnt_up_s9), sum(file_cnt_up), sum(file_cnt_down), "
    "sum(package_cnt_up), sum(package_cnt_down), sum(task_cnt_up), sum(task_cnt_down), sum(size)";

// Figures from cells [first, first + 24).
void fillFigures(const mirel::db::TextRow& row, size_t first, ZerinData* d) {
  // The cells must follow the order of kZerinFigures, which kFigureColumns keeps; a column moved
  // in only one of them would put figures under wrong names. A short row leaves the remaining
  // figures at 0.
  for (size_t i = 0; i < d->figures.size() && first + i < row.size(); ++i) d->figures[i] = FigureOf(row[first + i]);
}

// Picks the member to fill: project_id for the project family, user_id for the other two.
void setId(const Family& f, const std::string& id, ZerinData* d) {
  (f.project_id_member ? d->project_id : d->user_id) = id;
}

}  // namespace

nlohmann::ordered_json ToJson(const Total& t) {
  return nlohmann::ordered_json{
      {"error", 0}, {"zerin_data", ToJson(t.zerin_data)}, {"dt_start", t.dt_start}, {"dt_end", t.dt_end}};
}

std::string GetZoneStr(int64_t time_zone) {
  // Both -12 and 12 are accepted. The check also comes before the negation below, which therefore
  // cannot overflow.
  if (time_zone < -12 || time_zone > 12) {
    LogError("GetZoneStr()：参数错误。timezone:" + std::to_string(time_zone));
    return "";
  }
  const int64_t hours = time_zone > 0 ? time_zone : -time_zone;
  // The sign is turned round: 8 gives "-08:00", -5 gives "+05:00" and 0 gives "+00:00". A positive
  // time_zone thus counts the hours local time is behind UTC.
  std::string text = time_zone > 0 ? "-" : "+";
  if (hours < 10) text += "0";
  return text + std::to_string(hours) + ":00";
}

std::string RangeKey(const char* prefix, const RangeRequest& r) {
  // The second date is the day after dt_end, the same open end the queries use. The 1st to the 7th
  // for id 42 and zone 8 ends in the 8th, "_42_8". The zone belongs in the key because it moves
  // the day borders.
  return std::string(prefix) + r.dt_start + "_" + mirel::AddOneDay(r.dt_end) + "_" + r.id + "_" +
         std::to_string(r.time_zone);
}

platform::Result<std::vector<ZerinData>> GetDaily(platform::db::Db& report, const Family& f, const RangeRequest& r) {
  const std::string zone = GetZoneStr(r.time_zone);
  const std::string end = mirel::AddOneDay(r.dt_end);
  // The rows carry the UTC start of their hour: take those from local
  // midnight of dt_start up to local midnight after dt_end, by local day.
  const std::string sql =
      "select date_format(convert_tz(dt, '+00:00', ?),'%Y-%m-%d') localt_dt, " + kFigureColumns + " from " + f.table +
      " where " + f.id_column +
      " = ? and dt >= convert_tz(?,?,'+00:00') and dt < convert_tz(?,?,'+00:00') group by localt_dt";
  // The arguments follow the marks in the text: the zone for the day label, the id, then each
  // border with its zone. With zone "-08:00" the range starts at 08:00:00 UTC on dt_start and ends
  // before 08:00:00 UTC on the day after dt_end.
  auto rows = mirel::db::DoQuery(report, sql, zone, r.id, r.dt_start, zone, end, zone);
  if (!rows.ok()) return rows.status();
  std::vector<ZerinData> out;
  for (const auto& row : *rows) {
    ZerinData d;
    d.dt = row.empty() ? "" : row[0];
    fillFigures(row, 1, &d);
    setId(f, r.id, &d);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ZerinData> DailyPatch(const Family& f, const RangeRequest& r, const std::vector<ZerinData>& list) {
  // The filled days carry the asked id like the days from GetDaily, so the two kinds differ only
  // in their figures.
  return FillDays(r.dt_start, r.dt_end, list, [&](const std::string& day) {
    ZerinData d;
    d.dt = day;
    setId(f, r.id, &d);
    return d;
  });
}

platform::Result<ZerinData> GetSum(platform::db::Db& report, const Family& f, const RangeRequest& r) {
  const std::string zone = GetZoneStr(r.time_zone);
  const std::string end = mirel::AddOneDay(r.dt_end);
  // The constant 0 stands where GetDaily has its day, so the figures start at cell 1 in every
  // query here.
  const std::string sql = "select 0, " + kFigureColumns + " from " + f.table + " where " + f.id_column +
                          " = ? and dt >= convert_tz(?,?,'+00:00') and dt < convert_tz(?,?,'+00:00')";
  auto rows = mirel::db::DoQuery(report, sql, r.id, r.dt_start, zone, end, zone);
  if (!rows.ok()) return rows.status();
  ZerinData d;
  if (!rows->empty()) fillFigures(rows->front(), 1, &d);
  return d;
}

platform::Result<Total> GetTotal(platform::db::Db& report, const Family& f, const std::string& id) {
  const std::string sql =
      "select 0, " + kFigureColumns + ", min(dt), max(dt) from " + f.table + " where " + f.id_column + " = ?";
  auto rows = mirel::db::DoQuery(report, sql, id);
  if (!rows.ok()) return rows.status();
  Total t;
  if (!rows->empty()) {
    const auto& row = rows->front();
    fillFigures(row, 1, &t.zerin_data);
    // Cell 0 is the constant and cells 1 to 24 are the figures, which leaves 25 and 26 for the
    // first and last dt. These are the stored hour starts, not moved to any zone.
    if (row.size() >= 27) {
      t.dt_start = row[25];
      t.dt_end = row[26];
    }
  }
  return t;
}

platform::Result<std::string> DailyAnswer(platform::db::Db& report, const Family& f, const RangeRequest& r) {
  const std::string key = RangeKey(f.daily_prefix, r);
  if (auto text = CachedAnswer(key, kZerinListHead)) return *text;
  auto list = GetDaily(report, f, r);
  if (!list.ok()) return list.status();
  // The store depends on the list before patching, since the patched one has an entry for each day
  // even without any rows. A range with no figures is thus answered with zeros but queried again
  // next time.
  return AnswerAndStore(key, ToJson(DailyPatch(f, r, *list)), !list->empty(), kReportExpire);
}

platform::Result<std::string> SumAnswer(platform::db::Db& report, const Family& f, const RangeRequest& r) {
  const std::string key = RangeKey(f.sum_prefix, r);
  if (auto text = CachedAnswer(key, kZerinDataHead)) return *text;
  auto sum = GetSum(report, f, r);
  if (!sum.ok()) return sum.status();
  // Stored even when all figures are 0, unlike the daily answer. A failed query has already
  // returned above, so an error is never cached.
  return AnswerAndStore(key, ToJson(*sum), true, kReportExpire);
}

platform::Result<std::string> TotalAnswer(platform::db::Db& report, const Family& f, const std::string& id) {
  // The key needs no dates or zone, because a total covers all rows of the id.
  const std::string key = std::string(f.total_prefix) + id;
  if (auto text = CachedAnswer(key, kTotalHead)) return *text;
  auto total = GetTotal(report, f, id);
  if (!total.ok()) return total.status();
  return AnswerAndStore(key, ToJson(*total), true, kReportExpire);
}

}  // namespace abacus::models
