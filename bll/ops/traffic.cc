// Daily traffic for a caller.
#include "bll/ops/traffic.h"

namespace bll::ops {

bll::Outcome<std::vector<domain::models::StatTraffic>> DailyTraffic(domain::repos::ICompanyRepo& companies,
                                                                    const Scope& scope,
                                                                    domain::repos::GetStatTrafficQuery query) {
  query.company_id = scope.company_id;
  // Widening before the subtraction keeps bounds that lie far apart from overflowing. An end
  // before beg gives a negative span, which passes the test below.
  const __int128 span = static_cast<__int128>(query.end) - query.beg;
  // Exactly 366 days, 31622400 s, still passes; one second more is refused.
  if (span > kMaxTrafficWindowSeconds) return bll::ErrInvalidParam;
  auto days = companies.GetStatTraffic(query);
  if (!days.ok()) {
    if (days.status().code() == platform::Code::kInvalid) return bll::ErrInvalidParam;
    return bll::NewDatabaseError(days.status().message());
  }
  return std::move(*days);
}

}  // namespace bll::ops
