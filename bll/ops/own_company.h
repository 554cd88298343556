// A company administrator's own company: its record, the edit of its name
// and presentation, its zones and members, and the company roles of its
// members. Each takes the caller's scope (its company and rank) and answers
// the record or the error of the first check that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/company_presentation.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/repos/queries.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

// The caller's company; `term_ended` when its term ended before `now` (the
// console then shows the ended term without the company's figures).
// 404/108 "not found" for a company that is gone; 500/100 with the text
// for another failure.
struct OwnCompany {
  domain::models::Company company;
  bool term_ended = false;
};
bll::Outcome<OwnCompany> GetOwnCompany(UseCases& uc, const Scope& scope, int64_t now);

// Reads the caller's company (404/108, or 500/151 "database error" with the
// text), then the bound body (its refusal), applies the edit
// (ApplyCompanyPresentation), writes it with update time `now` (500/151)
// and has the management service reload the company (its error).
std::optional<bll::Error> EditOwnCompany(UseCases& uc, const Scope& scope,
                                         const bll::Outcome<CompanyPresentation>& edit, int64_t now);

// The zones bound to the caller's company, as `q` pages and sorts them;
// 500/151 with the text on failure.
bll::Outcome<domain::repos::ListResult<domain::models::Zone>> ListOwnZones(UseCases& uc, const Scope& scope,
                                                                           domain::repos::ZoneQuery q);
// The members of the caller's company, as `q` filters, pages and sorts
// them; 500/151 with the text on failure.
bll::Outcome<domain::repos::ListResult<domain::models::CompanyMember>> ListOwnMembers(
    UseCases& uc, const Scope& scope, domain::repos::CompanyMembersQuery q);

// Changes the company roles of members, in order; the first change that
// fails is the answer and the later ones are not made. Only the main
// administrator (role 3) changes roles (403/106); nobody is made one
// (403/106 "not set admin role!"); a role must lie below the caller's
// (400/107 "company role error"); the member must exist (400/107 "user id
// <id> not found"), be of the caller's company (400/107 "user id <id> is
// not in the same company(<company>)") and rank below the caller (403/106).
// The body's refusal is answered after the rank test and logged.
std::optional<bll::Error> EditMemberRoles(UseCases& uc, const Scope& scope,
                                          const bll::Outcome<std::vector<domain::repos::CompanyMemberRole>>& changes);

}  // namespace bll::ops
