// The own-company steps.
#include "bll/ops/own_company.h"

#include "domain/models/user.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;

bll::Outcome<OwnCompany> GetOwnCompany(UseCases& uc, const Scope& scope, int64_t now) {
  auto company = uc.CompanyUC.Repository()->GetByID(scope.company_id);
  if (!company.ok()) {
    if (domain::repos::IsNotFound(company.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(company.status().message());
  }
  // Worked out before the return, which moves the company away. The comparison is strict: with
  // expired_at 1000 the company has not ended at now = 1000, but has at 1001.
  const bool ended = company->expired_at < now;
  return OwnCompany{std::move(company).value(), ended};
}

// The edit arrives as an outcome so that a body that could not be read is reported only after the
// company was found; a missing company answers not found whatever the body held.
std::optional<bll::Error> EditOwnCompany(UseCases& uc, const Scope& scope,
                                         const bll::Outcome<CompanyPresentation>& edit, int64_t now) {
  auto* companies = uc.CompanyUC.Repository();
  auto company = companies->GetByID(scope.company_id);
  if (!company.ok()) {
    if (domain::repos::IsNotFound(company.status())) return bll::ErrNotFound;
    return bll::NewDatabaseError(company.status().message());
  }
  if (!edit.ok()) return edit.error();
  // Changes are made on a copy, so when ApplyCompanyPresentation refuses the edit nothing has been
  // written.
  m::Company changed = *company;
  if (auto e = ApplyCompanyPresentation(*companies, edit.value(), &changed)) return e;
  changed.update_at = now;
  if (auto s = companies->Update(changed); !s.ok()) return bll::NewDatabaseError(s.message());
  // Must follow the update, so that the reload is asked for with the new row in place. A failure
  // here is returned although the row is already stored.
  if (auto reload = uc.CompanyUC.ReloadCompany(scope.company_id); !reload.ok()) {
    return bll::FromRpcFailure(reload.failure());
  }
  return std::nullopt;
}

// The company in the passed query is overwritten with the caller's own, so a filter naming another
// company has no effect. The other filters stay.
bll::Outcome<domain::repos::ListResult<m::Zone>> ListOwnZones(UseCases& uc, const Scope& scope,
                                                              domain::repos::ZoneQuery q) {
  q.company_id = scope.company_id;
  auto zones = uc.CompanyUC.Repository()->GetZones(&q);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  return std::move(zones).value();
}

// Overwrites the query's company in the same way as ListOwnZones.
bll::Outcome<domain::repos::ListResult<m::CompanyMember>> ListOwnMembers(UseCases& uc, const Scope& scope,
                                                                         domain::repos::CompanyMembersQuery q) {
  q.company_id = scope.company_id;
  auto members = uc.CompanyUC.Repository()->GetMembers(&q);
  if (!members.ok()) return bll::NewDatabaseError(members.status().message());
  return std::move(members).value();
}

std::optional<bll::Error> EditMemberRoles(UseCases& uc, const Scope& scope,
                                          const bll::Outcome<std::vector<domain::repos::CompanyMemberRole>>& changes) {
  // The rank is tested before the body's outcome, so a caller who is not the administrator is
  // refused even when the body is malformed.
  if (scope.company_role != m::kCompanyRankAdmin) return bll::ErrForbidden;
  if (!changes.ok()) {
    OSVIK_ERRORF("[PutCompanyMembers] bind error = %s\n", changes.error().reason.c_str());
    return changes.error();
  }
  for (const auto& c : changes.value()) {
    // Nobody becomes the main administrator here; the platform names him.
    if (c.company_role == m::kCompanyRankAdmin) return bll::NewForbiddenError("not set admin role!");
    // The caller is an administrator by now and that rank was refused above, so the accepted range
    // runs from kCompanyRankNone up to, but not including, the caller's rank.
    if (c.company_role < m::kCompanyRankNone || c.company_role >= scope.company_role) {
      return bll::NewInvalidParamError("company role error");
    }
    auto target = uc.UserUC.Repository()->GetByID(c.user_id);
    if (!target.ok()) {
      if (domain::repos::IsNotFound(target.status())) {
        return bll::NewInvalidParamError("user id " + c.user_id + " not found");
      }
      return bll::NewInternalServerError(target.status().message());
    }
    if (target->company_id != scope.company_id) {
      return bll::NewInvalidParamError("user id " + c.user_id + " is not in the same company(" + scope.company_id +
                                       ")");
    }
    // An equal rank is refused as well, so the administrator's own role cannot be changed here,
    // nor that of another user holding the same rank.
    if (target->company_role >= scope.company_role) return bll::ErrForbidden;
    // Each change is stored before the next one is checked: if the second of three entries is
    // refused, the first stays written and the third is not reached.
    if (auto s = uc.CompanyUC.Repository()->PutMembersRole(c); !s.ok()) return bll::NewDatabaseError(s.message());
  }
  return std::nullopt;
}

}  // namespace bll::ops
