// The blacklist operations both back ends run: the list of entries and
// the edit in three phases (every id read and every removal tested, then
// the additions with their sign-outs, then the removals), within the
// caller's scope. The platform lists and edits every company's users; a
// company caller only its own company's users of a lower company role,
// never itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bll/ops/users.h"
#include "domain/models/admin_records.h"

namespace bll::ops {

struct BlacklistPage {
  int64_t total = 0;
  // Each with its user ("in_blacklist" true) and, on the platform, the
  // user's company when it has one that exists.
  std::vector<domain::models::Blacklist> entries;
};

struct BlacklistListRequest {
  std::optional<std::pair<int64_t, int64_t>> limit_offset;  // none: every entry
  std::string filter;
  std::string order_by;  // one sort key; "" lists the oldest entries first
};

Outcome<BlacklistPage> ListBlacklist(const UseCases& uc, const Scope& scope, const BlacklistListRequest& req);

struct BlacklistEditRequest {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

// `now`: Unix seconds, the entries' operate_at. Nothing is written and
// nobody signed out unless every id of both lists passed its tests. A
// user already listed gets no second entry; a user with neither e-mail
// nor account is not signed out (logged).
std::optional<Error> EditBlacklist(const UseCases& uc, const Scope& scope, Outcome<BlacklistEditRequest> body,
                                   int64_t now);

}  // namespace bll::ops
