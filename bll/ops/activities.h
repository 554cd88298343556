// The totals since a moment and the operation log, over the whole platform
// or, in a company caller's scope, over that company's rows only.
#pragma once

#include <cstdint>
#include <optional>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"

namespace bll::ops {

struct TotalsRequest {
  int64_t beg = 0;  // Unix seconds
};

// The read request's refusal, or the counts from `beg` to now; a beg in
// the future counts nothing. A failed count is 500/151 with its text.
bll::Outcome<domain::models::CompanyTotals> ReadTotals(UseCases& cases, const Scope& scope,
                                                       const bll::Outcome<TotalsRequest>& ask);

struct ActivityListRequest {
  int64_t limit = -1;  // -1: every row
  int64_t offset = -1;
  std::optional<int64_t> action;  // none: every action
};

// The read request's refusal, or the log rows newest first, each once,
// with the count of all matching rows; a failed read is 500/100 with its
// text.
bll::Outcome<domain::repos::ListResult<domain::models::OperationLog>> ListActivities(
    UseCases& cases, const Scope& scope, const bll::Outcome<ActivityListRequest>& ask);

}  // namespace bll::ops
