// Totals and the operation log.
#include "bll/ops/activities.h"

namespace bll::ops {

bll::Outcome<domain::models::CompanyTotals> ReadTotals(UseCases& cases, const Scope& scope,
                                                       const bll::Outcome<TotalsRequest>& ask) {
  // A request that failed to parse or validate arrives here as an error and is passed on before
  // the repository is asked.
  if (!ask.ok()) return ask.error();
  domain::repos::CompanyTotalQuery q;
  q.beg = ask.value().beg;
  // The company comes from the scope and not from the request, so the request's fields cannot
  // select another company's totals.
  q.company_id = scope.company_id;
  auto totals = cases.CompanyUC.Repository()->GetTotals(q);
  if (!totals.ok()) return bll::NewDatabaseError(totals.status().message());
  return *totals;
}

bll::Outcome<domain::repos::ListResult<domain::models::OperationLog>> ListActivities(
    UseCases& cases, const Scope& scope, const bll::Outcome<ActivityListRequest>& ask) {
  if (!ask.ok()) return ask.error();
  const auto& page = ask.value();
  domain::repos::OperationLogQuery q;
  // Newest first, so offset 0 starts at the latest operation: with limit 20, offset 20 skips the
  // 20 latest entries.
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
