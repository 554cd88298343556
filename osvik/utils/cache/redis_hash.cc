// RedisHash: one command per call; prefix deletion by scan.
#include "osvik/utils/cache/redis_hash.h"

#include <limits>

namespace osvik::cache {

using platform::Code;
using platform::Status;

namespace {

// "*", "?", "[", "]" and "\" are pattern characters to HSCAN MATCH.
std::string globEscape(std::string_view s) {
  // Puts a backslash before each pattern character so that the prefix matches literally: a*b
  // becomes a\*b.
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

platform::Result<std::optional<std::string>> RedisHash::Get(const std::string& field) const {
  auto p = pool_->Pool();
  if (!p.ok()) return p.status();
  return p->HGet(name_, field);
}

Status RedisHash::Set(const std::string& field, const std::string& bytes) const {
  auto p = pool_->Pool();
  // Only the status is kept; the reply's count, which tells a new field from an overwritten one,
  // is dropped.
  return p.ok() ? p->HSet(name_, field, bytes).status() : p.status();
}

Status RedisHash::Del(const std::string& field) const {
  auto p = pool_->Pool();
  return p.ok() ? p->HDel(name_, field).status() : p.status();
}

bool RedisHash::Exists(const std::string& field) const {
  auto p = pool_->Pool();
  if (!p.ok()) return false;
  auto r = p->HExists(name_, field);
  return r.ok() && *r;
}

Status RedisHash::Add(const std::string& field, uint64_t n, bool negative) const {
  // Within this bound both the cast and its negation fit in int64_t, so n = 5 gives 5 or -5 and a
  // larger n never reaches Redis.
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return {Code::kInvalid, "hash increment out of range"};
  }
  int64_t by = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
  auto p = pool_->Pool();
  return p.ok() ? p->HIncrBy(name_, field, by).status() : p.status();
}

Status RedisHash::Clear() const {
  auto p = pool_->Pool();
  return p.ok() ? p->Del(name_).status() : p.status();
}

Status RedisHash::DelPrefix(std::string_view prefix) const {
  auto p = pool_->Pool();
  if (!p.ok()) return p.status();
  std::string match = globEscape(prefix) + "*";
  std::string cursor = "0";
  // The scan ends when the server returns cursor "0", not when a page is empty: a page may hold no
  // match while later ones do. An error part way leaves the fields of earlier pages deleted.
  do {
    auto r = p->Command({"HSCAN", name_, cursor, "MATCH", match, "COUNT", "500"});
    if (!r.ok()) return r.status();
    const auto& parts = r->elements();
    if (parts.size() != 2 || !parts[1].is_array()) {
      return {Code::kInvalid, "HSCAN: unexpected reply " + r->DebugString()};
    }
    cursor = parts[0].str();
    platform::redis::Args del{"HDEL", name_};
    const auto& kv = parts[1].elements();
    // A page alternates fields and values, so the step of 2 picks the fields: f1, v1, f2, v2
    // yields f1 and f2.
    for (size_t i = 0; i < kv.size(); i += 2) del.push_back(kv[i].str());
    // The list starts with the command and the hash name; only a third entry means there is a
    // field to delete, and HDEL without one is an error.
    if (del.size() > 2) {
      auto d = p->Command(del);
      if (!d.ok()) return d.status();
    }
  } while (cursor != "0");
  return {};
}

}  // namespace osvik::cache
