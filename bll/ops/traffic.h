// The daily upload and download traffic of the report database for a
// caller: every company on the platform, the caller's own company
// otherwise. Days are UTC windows of 86400 s from "beg" summing the
// hour-end report rows inside them.
#pragma once

#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

// The longest window answered.
inline constexpr int64_t kMaxTrafficWindowSeconds = 366 * 86400;

// One point per day, oldest first. A window longer than 366 days (or of
// more days than the repository answers): 400/107 "invalid param"; a
// failed report query 500/151 with its text.
bll::Outcome<std::vector<domain::models::StatTraffic>> DailyTraffic(domain::repos::ICompanyRepo& companies,
                                                                    const Scope& scope,
                                                                    domain::repos::GetStatTrafficQuery query);

}  // namespace bll::ops
