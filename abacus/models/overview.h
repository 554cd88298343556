// Overview and company figures from cr_overview, whose rows carry the end
// of their hour: UTC day D holds the rows with D 00:00:00 < dt <=
// D+1 00:00:00, so the hour that ends at midnight is the day before's last.
// A range from dt_start to dt_end takes (dt_start 00:00:00, dt_end + 1 day
// 00:00:00]. "cnt_a" of a day is the number of distinct users active that
// day in log_op; sums answer it as 0.
#pragma once

#include <string>
#include <vector>

#include "abacus/models/records.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace abacus::models {

struct CompanyRequest {
  std::string dt_start, dt_end;  // YYYY-MM-DD
  std::string company_id;        // "" for all companies (overview only)
};

// One entry per day with rows (in no fixed order); not cached.
[[nodiscard]] platform::Result<std::vector<OverView>> GetOverViewDaily(platform::db::Db& report, platform::db::Db& log,
                                                                       const CompanyRequest& r);
// Not cached; "cnt_a" 0.
[[nodiscard]] platform::Result<OverView> GetOverViewSum(platform::db::Db& report, const CompanyRequest& r);
// One company's days, cached under "ab_od__<start>_<end>_<company>" for
// 600 s unless empty.
[[nodiscard]] platform::Result<std::vector<OverView>> GetCompanyDaily(platform::db::Db& report, platform::db::Db& log,
                                                                      const CompanyRequest& r);
// Cached under "ab_os__<start>_<end>_<company>" for 600 s.
[[nodiscard]] platform::Result<OverView> GetCompanySum(platform::db::Db& report, const CompanyRequest& r);

// One entry per day of the range, in day order, with the asked company_id
// on the filled days.
std::vector<OverView> OverViewDailyPatch(const CompanyRequest& r, const std::vector<OverView>& list);

}  // namespace abacus::models
