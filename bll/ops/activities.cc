// Totals and the operation log.
#include "bll/ops/activities.h"

namespace bll::ops {

std::variant<domain::models::CompanyTotals, bll::Error> ReadTotals(UseCases& cases, const Scope& scope,
                                                                   const std::variant<TotalsRequest, bll::Error>& ask) {
  if (const auto* e = std::get_if<bll::Error>(&ask)) return *e;
  domain::repos::CompanyTotalQuery q;
  q.beg = std::get<TotalsRequest>(ask).beg;
  q.company_id = scope.company_id;
  auto totals = cases.CompanyUC.Repository()->GetTotals(q);
  if (!totals.ok()) return bll::NewDatabaseError(totals.status().message());
  return *totals;
}

std::variant<domain::repos::ListResult<domain::models::OperationLog>, bll::Error> ListActivities(
    UseCases& cases, const Scope& scope, const std::variant<ActivityListRequest, bll::Error>& ask) {
  if (const auto* e = std::get_if<bll::Error>(&ask)) return *e;
  const auto& page = std::get<ActivityListRequest>(ask);
  domain::repos::OperationLogQuery q;
  q.orders = {"operation_at desc"};
  q.company_id = scope.company_id;
  q.limit = page.limit;
  q.offset = page.offset;
  q.action = page.action;
  auto list = cases.LogUC.Repository()->Find(&q);
  if (!list.ok()) return bll::NewInternalServerError(list.status().message());
  return std::move(*list);
}

}  // namespace bll::ops
