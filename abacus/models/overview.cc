// Overview and company queries.
#include "abacus/models/overview.h"

#include <map>

#include "abacus/common/log.h"
#include "abacus/models/day_fill.h"
#include "mirel/utils/cache/redis.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"

namespace abacus::models {
namespace {

constexpr int kExpire = 600;

// The window of the range: (dt_start 00:00:00, dt_end + 1 day 00:00:00].
std::pair<std::string, std::string> window(const CompanyRequest& r) {
  // Asking for the 1st to the 2nd gives the 1st 00:00:00 and the 3rd 00:00:00. The lower bound is
  // left out and the upper one taken in because dt ends its hour: a row at the 1st 00:00:00 still
  // belongs to the day before.
  return {r.dt_start + " 00:00:00", mirel::AddOneDay(r.dt_end) + " 00:00:00"};
}

// `sql` for one company (adding its condition before `tail`) or for all.
platform::Result<mirel::db::TextRows> forCompany(platform::db::Db& db, const std::string& sql, const std::string& tail,
                                                 const std::string& from, const std::string& to,
                                                 const std::string& company_id) {
  // The condition is joined with "and", so `sql` must already hold a where clause with exactly two
  // marks, for `from` and `to`; company_id then fills the third. A group by belongs in `tail`,
  // since it must follow the condition.
  if (company_id.empty()) return mirel::db::DoQuery(db, sql + tail, from, to);
  return mirel::db::DoQuery(db, sql + " and company_id = ?" + tail, from, to, company_id);
}

// Hour rows summed per day: the day of dt - 1 s.
platform::Result<std::map<std::string, OverView>> dailyFigures(platform::db::Db& report, const CompanyRequest& r) {
  auto [from, to] = window(r);
  // Taking off one second keeps the last hour on its own day: dt 00:00:00 on the 2nd becomes
  // 23:59:59 on the 1st. Without it, that hour of dt_end would open a day past the range.
  const std::string head =
      "select date_format(date_sub(dt, interval 1 second), '%Y-%m-%d') d, sum(cnt_n), sum(size), sum(traffic_up), "
      "sum(traffic_down) from cr_overview where dt > ? and dt <= ?";
  auto rows = forCompany(report, head, " group by d", from, to, r.company_id);
  if (!rows.ok()) return rows.status();
  std::map<std::string, OverView> days;
  for (const auto& row : *rows) {
    if (row.size() < 5) continue;
    OverView& o = days[row[0]];
    o.dt = row[0];
    o.company_id = r.company_id;
    o.cnt_n = FigureOf(row[1]);
    o.size = FigureOf(row[2]);
    o.traffic_up = FigureOf(row[3]);
    o.traffic_down = FigureOf(row[4]);
  }
  return days;
}

// Distinct active users per day, counted over the day as the statistics
// job counts them per hour: no empty ids, no "manager", no empty company.
platform::Status addActiveUsers(platform::db::Db& log, const CompanyRequest& r, std::map<std::string, OverView>* days) {
  const std::string from = r.dt_start + " 00:00:00";
  const std::string to = mirel::AddOneDay(r.dt_end) + " 00:00:00";
  // Hourly counts cannot simply be added up, as a user active in three hours would count three
  // times, so the log is counted per day. Here midnight belongs to the day it begins, hence >= and
  // <, the reverse of the report's bounds.
  const std::string head =
      "select date_format(operation_at, '%Y-%m-%d') d, count(distinct operator_id) from log_op "
      "where operation_at >= ? and operation_at < ? and operator_id <> '' and operator_id <> 'manager' "
      "and company_id <> ''";
  auto rows = forCompany(log, head, " group by d", from, to, r.company_id);
  if (!rows.ok()) return rows.status();
  for (const auto& row : *rows) {
    if (row.size() < 2) continue;
    // Joins the entry made by dailyFigures or makes a new one, so a day with activity but no
    // report rows is still listed, with its other figures 0.
    OverView& o = (*days)[row[0]];
    o.dt = row[0];
    o.company_id = r.company_id;
    o.cnt_a = FigureOf(row[1]);
  }
  return {};
}

platform::Result<OverView> sum(platform::db::Db& report, const CompanyRequest& r) {
  auto [from, to] = window(r);
  const std::string head =
      "select  sum(cnt_n), sum(size), sum(traffic_up), sum(traffic_down) from cr_overview where dt > ? and dt <= ?";
  auto rows = forCompany(report, head, "", from, to, r.company_id);
  if (!rows.ok()) return rows.status();
  // Without a group by the query answers one row even when nothing matches; its NULL sums read as
  // 0. The dt stays empty, as the figures belong to no single day.
  OverView o;
  o.company_id = r.company_id;
  if (!rows->empty() && rows->front().size() >= 4) {
    const auto& row = rows->front();
    o.cnt_n = FigureOf(row[0]);
    o.size = FigureOf(row[1]);
    o.traffic_up = FigureOf(row[2]);
    o.traffic_down = FigureOf(row[3]);
  }
  return o;
}

platform::Result<std::vector<OverView>> daily(platform::db::Db& report, platform::db::Db& log,
                                              const CompanyRequest& r) {
  // The report figures come first and the user counts are merged into the same map. If either
  // query fails the whole list fails, so no half-filled days are returned or cached.
  auto days = dailyFigures(report, r);
  if (!days.ok()) return days.status();
  if (platform::Status s = addActiveUsers(log, r, &*days); !s.ok()) return s;
  std::vector<OverView> out;
  // The map's keys are YYYY-MM-DD texts, whose text order is day order, so the days come out
  // ascending.
  for (auto& [day, o] : *days) out.push_back(std::move(o));
  return out;
}

std::string companyKey(const char* prefix, const CompanyRequest& r) {
  std::string key = std::string(prefix) + r.dt_start + "_" + r.dt_end + "_" + r.company_id;
  LogTrace("[cache key]：" + key);
  return key;
}

}  // namespace

platform::Result<std::vector<OverView>> GetOverViewDaily(platform::db::Db& report, platform::db::Db& log,
                                                         const CompanyRequest& r) {
  return daily(report, log, r);
}

platform::Result<OverView> GetOverViewSum(platform::db::Db& report, const CompanyRequest& r) { return sum(report, r); }

platform::Result<std::vector<OverView>> GetCompanyDaily(platform::db::Db& report, platform::db::Db& log,
                                                        const CompanyRequest& r) {
  const std::string key = companyKey("ab_od__", r);
  nlohmann::json cached;
  // The object check comes before the member is looked up, and a list the reader refuses falls
  // through to the queries below.
  if (mirel::cache::DoGet(key, &cached) && cached.is_object() && cached.contains("over_view_list")) {
    if (auto list = OverViewListFrom(cached["over_view_list"])) return *list;
  }
  auto list = daily(report, log, r);
  if (!list.ok()) return list.status();
  // An empty list is not stored, so rows that arrive later show up at the next request.
  if (!list->empty()) {
    nlohmann::ordered_json value{{"over_view_list", ToJson(*list)}};
    (void)mirel::cache::DoSet(key, nlohmann::json(value), kExpire);
  }
  return list;
}

platform::Result<OverView> GetCompanySum(platform::db::Db& report, const CompanyRequest& r) {
  const std::string key = companyKey("ab_os__", r);
  nlohmann::json cached;
  if (mirel::cache::DoGet(key, &cached)) {
    if (auto o = OverViewFrom(cached)) return *o;
  }
  // Unlike the daily list, a sum is stored even when all its figures are 0.
  auto o = sum(report, r);
  if (!o.ok()) return o.status();
  (void)mirel::cache::DoSet(key, nlohmann::json(ToJson(*o)), kExpire);
  return o;
}

std::vector<OverView> OverViewDailyPatch(const CompanyRequest& r, const std::vector<OverView>& list) {
  // For the 1st to the 3rd with figures on the 2nd only, this gives three entries, the first and
  // last with zero figures.
  return FillDays(r.dt_start, r.dt_end, list, [&](const std::string& day) {
    OverView o;
    o.dt = day;
    o.company_id = r.company_id;
    return o;
  });
}

}  // namespace abacus::models
