// The record cache of single-record reads: a JSON copy of the record under
// "<kind>-<id>" (or a fixed key) in the Redis database the program selected
// through mirel::cache::Init. A copy lives 300 s from the read that stored
// it (a hit does not renew it) and answers the same record as a database
// read, times included; passwords, hashes and keys are never copied.
// Writers drop the key after their change is committed. Redis failures
// never fail a read or a write: a failing get is a miss, failing stores and
// deletions are logged and ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/models/fields.h"
#include "platform/base/result.h"

namespace infras::repos {

constexpr int64_t kRecordCacheSeconds = 300;

// "<kind>-<id>", e.g. CacheKey("company", id).
std::string CacheKey(const std::string& kind, const std::string& id);

namespace detail {
// The stored copy under key, or false (missing, unreadable, Redis failure).
bool CacheGet(const std::string& key, domain::models::Json* out);
void CachePut(const std::string& key, const domain::models::Json& copy);
}  // namespace detail

// The record under key: the copy when there is one, else load()'s answer,
// whose copy is then stored. A failed load (ErrNotFound included) stores
// nothing and is answered unchanged. R needs a field list (R::Fields()).
template <class R>
platform::Result<R> CachedRead(const std::string& key, const std::function<platform::Result<R>()>& load) {
  domain::models::Json copy;
  if (detail::CacheGet(key, &copy)) {
    R r{};
    if (domain::models::ReadCopyForm(copy, &r)) return r;
  }
  auto r = load();
  if (r.ok()) detail::CachePut(key, domain::models::CopyForm(*r));
  return r;
}

// A list of records under key, kept as {"Items": [copy, ...]}; otherwise
// as CachedRead.
template <class R>
platform::Result<std::vector<R>> CachedListRead(const std::string& key,
                                                const std::function<platform::Result<std::vector<R>>()>& load) {
  domain::models::Json copy;
  if (detail::CacheGet(key, &copy) && copy.is_object() && copy.contains("Items") && copy["Items"].is_array()) {
    std::vector<R> out;
    bool whole = true;
    for (const auto& item : copy["Items"]) {
      R r{};
      if (!domain::models::ReadCopyForm(item, &r)) {
        whole = false;
        break;
      }
      out.push_back(std::move(r));
    }
    if (whole) return out;
  }
  auto rows = load();
  if (rows.ok()) {
    domain::models::Json items = domain::models::Json::array();
    for (const auto& r : *rows) items.push_back(domain::models::CopyForm(r));
    detail::CachePut(key, domain::models::Json{{"Items", std::move(items)}});
  }
  return rows;
}

// Deletes the copy, so the next read goes to the database. Call after the
// change is committed.
void DropCached(const std::string& key);

}  // namespace infras::repos
