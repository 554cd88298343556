// Daily, summed and all-time figures of a root user, project or user from
// the hourly report tables, in the caller's time zone, behind the cache.
// Every function returns its figures or the error of a failed query; the
// answers are cached as the text they are answered in (600 s), never for
// an empty daily list or an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abacus/models/records.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace abacus::models {

// What sets the three families apart.
struct Family {
  const char* table;
  const char* id_column;
  const char* daily_prefix;
  const char* sum_prefix;
  const char* total_prefix;
  bool project_id_member;  // the id goes to "project_id", else to "user_id"
};
extern const Family kRootFamily;     // cr_data_by_root_user_hour by root user
extern const Family kProjectFamily;  // cr_data_by_project_user_hour by project
extern const Family kUserFamily;     // cr_data_by_project_user_hour by acting user

struct RangeRequest {
  std::string dt_start, dt_end;  // YYYY-MM-DD
  std::string id;
  int64_t time_zone = 0;  // UTC minus local, -12..12
};

struct Total {
  ZerinData zerin_data;
  std::string dt_start, dt_end;  // first and last report hour; "" without rows
};
// The cached and answered form: {"error": 0, "zerin_data", "dt_start", "dt_end"}.
nlohmann::ordered_json ToJson(const Total& t);

// The local zone's offset as MySQL text: 8 -> "-08:00", -8 -> "+08:00",
// 0 -> "+00:00"; "" (logged) outside -12..12.
std::string GetZoneStr(int64_t time_zone);

// prefix + dt_start + "_" + (dt_end + 1 day) + "_" + id + "_" + time_zone.
std::string RangeKey(const char* prefix, const RangeRequest& r);

// The queries alone, uncached. One entry per local day with report rows,
// in no fixed order.
[[nodiscard]] platform::Result<std::vector<ZerinData>> GetDaily(platform::db::Db& report, const Family& f,
                                                                const RangeRequest& r);
// One entry per day of the range, in day order, zero where there were none.
std::vector<ZerinData> DailyPatch(const Family& f, const RangeRequest& r, const std::vector<ZerinData>& list);
[[nodiscard]] platform::Result<ZerinData> GetSum(platform::db::Db& report, const Family& f, const RangeRequest& r);
[[nodiscard]] platform::Result<Total> GetTotal(platform::db::Db& report, const Family& f, const std::string& id);

// The answers behind the cache, as JSON text: a hit is the stored text,
// answered as it is; a miss runs the query and stores its answer for
// 600 s (the daily list only when the query found rows).
// The daily list, one entry per day of the range in day order.
[[nodiscard]] platform::Result<std::string> DailyAnswer(platform::db::Db& report, const Family& f,
                                                        const RangeRequest& r);
// The figures of the range.
[[nodiscard]] platform::Result<std::string> SumAnswer(platform::db::Db& report, const Family& f, const RangeRequest& r);
// The whole total reply, {"error":0,"zerin_data",...,"dt_start","dt_end"}.
[[nodiscard]] platform::Result<std::string> TotalAnswer(platform::db::Db& report, const Family& f,
                                                        const std::string& id);

}  // namespace abacus::models
