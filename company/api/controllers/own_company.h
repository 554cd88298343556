// The caller's own company: its record and presentation, the zones it may
// use, its members and their company roles, its totals and its operation
// log. No route names a company: each works on the caller's.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// GetCompany, PutCompany, GetCompanyZones, GetCompanyMembers,
// PutCompanyMembers, GetCompanyTotals, GetActivities.
void BindOwnCompany(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
