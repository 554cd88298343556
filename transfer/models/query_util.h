// Internal to the transfer models: paging of list queries and the mapping of
// "no row" to ErrNotExist.
#pragma once

#include <vector>

#include "platform/db/table.h"
#include "transfer/models/common.h"

namespace transfer::models {

// With a page: counts every matching row into total_num, then reads one page.
template <class R>
platform::Result<std::vector<R>> AllPaged(Executor& db, platform::db::Query<R> q, Pagination* page) {
  if (page != nullptr) {
    auto n = q.Count(db);
    if (!n.ok()) return n.status();
    page->total_num = *n;
    q.Limit(page->per_size, page->Offset());
  }
  return q.All(db);
}

// One page without counting.
template <class R>
platform::Result<std::vector<R>> AllLimited(Executor& db, platform::db::Query<R> q, const Pagination* page) {
  if (page != nullptr) q.Limit(page->per_size, page->Offset());
  return q.All(db);
}

// A single-row read whose "no row" is ErrNotExist.
template <class R>
platform::Result<R> OneOrNotExist(platform::Result<R> r) {
  if (!r.ok() && r.status().code() == platform::Code::kNotFound) return ErrNotExist();
  return r;
}

inline platform::Status Done(const platform::Result<uint64_t>& r) {
  return r.ok() ? platform::Status::Ok() : r.status();
}

}  // namespace transfer::models
