// The paging record of list queries: PerSize rows per page, page No counted
// from 1, and the count of all matching rows filled by the query.
#pragma once

#include <cstdint>

namespace transfer {

struct Pagination {
  int per_size = 0;
  int no = 0;
  int64_t total_num = 0;  // filled by the query: every matching row, not just the page

  // True when per_size >= 1 and no >= 1. Queries never call it themselves:
  // callers pass only a record that passed it.
  bool Verify() const { return per_size >= 1 && no > 0; }
  // Rows to skip before the page: per_size * (no - 1).
  int64_t Offset() const { return static_cast<int64_t>(per_size) * (no - 1); }
};

}  // namespace transfer
