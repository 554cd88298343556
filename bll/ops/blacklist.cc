// Blacklist operations: the list and the three phases of an edit.
#include "bll/ops/blacklist.h"

#include <map>
#include <set>

#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

Outcome<BlacklistPage> ListBlacklist(const UseCases& uc, const Scope& scope, const BlacklistListRequest& req) {
  domain::repos::BlacklistQuery q;
  q.orders = {"yw_black_list.operate_at asc"};
  if (req.limit_offset) std::tie(q.limit, q.offset) = *req.limit_offset;
  q.filter = req.filter;
  q.company_id = scope.company_id;
  if (!req.order_by.empty()) {
    auto key = ListSortKey(req.order_by, {&m::BlacklistTable().schema(), &m::UserTable().schema()});
    if (!key.ok()) return key.error();
    q.orders = {key.value()};
  }
  auto found = uc.BlacklistUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  BlacklistPage page;
  page.total = found->total;
  for (m::Blacklist& e : found->rows) {
    if (e.user_info) e.user_info->is_in_blacklist = true;
    // A company's own list names no company: the caller knows his own.
    const std::string company_id = e.user_info ? e.user_info->company_id : "";
    if (scope.Platform() && !company_id.empty()) {
      auto c = uc.CompanyUC.Repository()->GetByID(company_id);
      if (c.ok()) {
        m::CompanyInfo info;
        static_cast<m::Company&>(info) = std::move(c).value();
        e.company = std::move(info);
      } else if (!IsNotFound(c.status())) {
        return bll::NewInternalServerError("get company by id error = " + c.status().message());
      }
    }
    page.entries.push_back(std::move(e));
  }
  return page;
}

namespace {

Error userNotFound(const std::string& id) { return bll::NewInvalidParamError("user id " + id + " not found"); }

// Reads a user of either list: unknown ids are the caller's mistake.
Outcome<m::User> readUser(const UseCases& uc, const std::string& id) {
  auto u = uc.UserUC.Repository()->GetByID(id);
  if (u.ok()) return std::move(u).value();
  if (IsNotFound(u.status())) return userNotFound(id);
  return bll::NewInternalServerError(u.status().message());
}

// A company met among the users to take off: how many of its users come
// back, and how many places it has free.
struct Restores {
  int64_t count = 0;
  int64_t free = 0;
};

// Phase 1 on the platform: each removal's company is valid and has room
// for its restores; every addition names a user.
std::optional<Error> testOnPlatform(const UseCases& uc, const BlacklistEditRequest& edit, std::vector<m::User>* added) {
  std::vector<std::string> order;
  std::map<std::string, Restores> met;
  for (const std::string& id : edit.remove) {
    auto user = readUser(uc, id);
    if (!user.ok()) return user.error();
    const std::string company_id = user.value().company_id;
    // A user whose company was deleted has no quota to count against.
    if (company_id.empty()) continue;
    if (auto it = met.find(company_id); it != met.end()) {
      ++it->second.count;
      continue;
    }
    auto company = uc.CompanyUC.Repository()->GetByID(company_id);
    if (!company.ok()) {
      if (IsNotFound(company.status())) {
        OSVIK_ERRORF("[EditBlacklist] Get company not found!");
        return bll::ErrNotFound;
      }
      return bll::NewDatabaseError(company.status().message());
    }
    auto [state, err] = uc.CompanyUC.CheckCompanyState(company_id, false);
    if (state == kCompanyLookupFailed) {
      OSVIK_ERRORF("[GetCompany] Internal Server Error = %s", err.message());
      return bll::NewInternalServerError(err.message());
    }
    if (state == kCompanyExpired) return bll::ErrCompanyExpired;
    domain::repos::UserQuery q;
    q.company_id = company_id;
    auto listed = uc.UserUC.Repository()->Find(&q);
    if (!listed.ok()) return bll::NewDatabaseError(listed.status().message());
    int64_t free = company->account_quota - listed->total;
    if (free < 1) return bll::ErrOverrunAccountQuota;
    met[company_id] = Restores{1, free};
    order.push_back(company_id);
  }
  for (const std::string& id : order) {
    if (met[id].count > met[id].free) return bll::ErrOverrunAccountQuota;
  }
  for (const std::string& id : edit.add) {
    auto user = readUser(uc, id);
    if (!user.ok()) return user.error();
    added->push_back(std::move(user.value()));
  }
  return std::nullopt;
}

// Phase 1 for a company caller: every id of both lists is another user
// of the company with a lower rank; the company has room for the
// restores.
std::optional<Error> testInCompany(const UseCases& uc, const Scope& scope, const BlacklistEditRequest& edit,
                                   std::vector<m::User>* added) {
  auto test = [&](const std::string& id) -> Outcome<m::User> {
    if (id == scope.operator_id) return bll::ErrForbidden;
    auto user = readUser(uc, id);
    if (!user.ok()) return user.error();
    const m::User& u = user.value();
    if (!scope.Covers(u.company_id)) {
      return bll::NewInvalidParamError("user id " + id + " is not in the same company(" + scope.company_id + ")");
    }
    if (u.company_role >= scope.company_role) return bll::ErrForbidden;
    return user;
  };
  for (const std::string& id : edit.add) {
    auto user = test(id);
    if (!user.ok()) return user.error();
    added->push_back(std::move(user.value()));
  }
  for (const std::string& id : edit.remove) {
    auto user = test(id);
    if (!user.ok()) return user.error();
  }
  auto company = uc.CompanyUC.Repository()->GetByID(scope.company_id);
  if (!company.ok()) return bll::NewDatabaseError(company.status().message());
  if (!edit.remove.empty()) {
    domain::repos::UserQuery q;
    q.company_id = scope.company_id;
    auto listed = uc.UserUC.Repository()->Find(&q);
    if (!listed.ok()) return bll::NewDatabaseError(listed.status().message());
    if (company->account_quota - listed->total < static_cast<int64_t>(edit.remove.size())) {
      return bll::ErrOverrunAccountQuota;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> EditBlacklist(const UseCases& uc, const Scope& scope, Outcome<BlacklistEditRequest> body,
                                   int64_t now) {
  if (!body.ok()) return body.error();
  const BlacklistEditRequest& edit = body.value();

  std::vector<m::User> added;  // the users of "add", in its order
  std::optional<Error> refused =
      scope.Platform() ? testOnPlatform(uc, edit, &added) : testInCompany(uc, scope, edit, &added);
  if (refused) return refused;

  std::set<std::string> done;
  for (const m::User& u : added) {
    if (!done.insert(u.id).second) continue;  // named twice: one entry, one sign-out
    if (!u.is_in_blacklist) {
      m::Blacklist entry;
      entry.user_id = u.id;
      entry.operate_id = scope.operator_id;
      entry.operate_at = now;
      if (platform::Status s = uc.BlacklistUC.Repository()->BulkAdd(entry); !s.ok()) {
        return bll::NewInternalServerError(s.message());
      }
    }
    // The management service signs out by account name; the e-mail
    // address is the usual one, the account stands in for a missing one.
    const std::string& account = u.email.empty() ? u.account : u.email;
    if (account.empty()) {
      OSVIK_WARNINGF("[EditBlacklist] user %s has neither e-mail nor account: not signed out", u.id);
      continue;
    }
    if (RpcStatus out = uc.UserUC.KickoutUser(scope.headers, account); !out.ok()) {
      return bll::FromRpcFailure(out.failure());
    }
  }
  if (platform::Status s = uc.BlacklistUC.Repository()->BulkDelete(edit.remove); !s.ok()) {
    return bll::NewInternalServerError(s.message());
  }
  return std::nullopt;
}

}  // namespace bll::ops
