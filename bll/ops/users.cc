// User operations: the check orders of creation and edit, the list with
// its online states, one user and another user's password.
#include "bll/ops/users.h"

#include <algorithm>

#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "mirel/utils/convert.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
namespace rpc = infras::rpc;
using domain::repos::IsNotFound;

namespace {

const Error kCompanyRoleError = bll::NewInvalidParamError("company role error");
const Error kCompanyIdsNotMatched = bll::NewInvalidParamError("company ids not matched");
const Error kAdminExists = bll::NewInvalidParamError("company admin exist,company role error!");
const Error kNoPermission = bll::NewForbiddenError("No permission!");

// The role follows from the company role and is not taken from the request: kCompanyRankNone gives
// 1, every other rank gives 0. Creation and both edits overwrite the request's role with it once
// the company role has been checked.
int64_t derivedRole(int64_t company_role) { return company_role == m::kCompanyRankNone ? 1 : 0; }

// 2 when the app is on, else 1 when signed in; the first entry of the
// user decides. nullopt when the list does not name the user.
std::optional<int64_t> onlineOf(const std::vector<rpc::UserStatus>& states, const std::string& user_id) {
  for (const auto& s : states) {
    if (s.user_id != user_id) continue;
    // The app state is tested first, so a user with both states set counts as 2 and not as 1.
    return s.app_status ? 2 : s.login_status ? 1 : 0;
  }
  return std::nullopt;
}

// The group of a user with one; a failed lookup leaves it out and is
// logged under the handler's name.
std::optional<m::SecurityGroup> groupOf(const UseCases& uc, const m::User& u, const char* handler) {
  // A user without a group costs no lookup and no warning; the empty id is a normal state, not a
  // failure.
  if (u.security_group_id.empty()) return std::nullopt;
  auto g = uc.SecurityGroupUC.Repository()->GetByID(u.security_group_id, false);
  if (!g.ok()) {
    OSVIK_WARNINGF("[%s] security group %s of user %s error = %s", handler, u.security_group_id, u.id,
                   g.status().message());
    return std::nullopt;
  }
  return std::move(g).value();
}

// The account is free, or taken by `self` only.
std::optional<Error> accountFree(const UseCases& uc, const std::string& account, const std::string& self) {
  auto found = uc.UserUC.Repository()->GetByAccount(account);
  if (!found.ok()) {
    if (IsNotFound(found.status())) return std::nullopt;
    return bll::NewDatabaseError(found.status().message());
  }
  // Creation passes "" as self, so whichever row holds the account refuses it. An edit passes the
  // user's id, so sending the unchanged account again is accepted.
  if (found->id == self && !self.empty()) return std::nullopt;
  return bll::ErrAccountAlreadyUsed;
}

// The address is no administrator's and no other user's than `self`.
std::optional<Error> emailFree(const UseCases& uc, const std::string& email, const std::string& self) {
  auto match = uc.BackgroundAdminUC.Repository()->CheckEmailIsExist(email);
  if (!match.ok()) {
    // A not-found status and a match with found unset both mean that the address is free. Other
    // failures stop the caller, since the address could not be checked.
    if (IsNotFound(match.status())) return std::nullopt;
    return bll::ErrDatabaseError;
  }
  if (!match->found) return std::nullopt;
  // The exception for the user's own address needs a match on a user and on no administrator. An
  // address that also belongs to an administrator is refused even when self holds it.
  if (!match->admin && match->user && !self.empty() && match->user->id == self) return std::nullopt;
  return bll::ErrEmailAlreadyUsed;
}

// A security group given to a company's user must be one of the
// company's; "" clears the user's group and passes.
std::optional<Error> groupOfCompany(const UseCases& uc, const Scope& scope, const std::string& sg_id) {
  // The platform's group ids pass here without a lookup; the membership rule binds company callers
  // only.
  if (scope.Platform() || sg_id.empty()) return std::nullopt;
  auto g = uc.SecurityGroupUC.Repository()->GetByID(sg_id, false);
  if (!g.ok() && !IsNotFound(g.status())) return bll::NewDatabaseError(g.status().message());
  // A missing group and another company's group get the same answer, so the caller cannot learn
  // that a foreign id exists. The first test also guards the read of g, which holds no row after a
  // failure.
  if (!g.ok() || g->company_id != scope.company_id) {
    return bll::NewInvalidParamError("security group " + sg_id + " not found");
  }
  return std::nullopt;
}

// The target of a company caller's edit or password change: a user of
// its company with a lower company role. The caller's own id is not read.
std::optional<Error> lowerRankedTarget(const UseCases& uc, const Scope& scope, const std::string& user_id,
                                       const std::string& caller_id, int64_t* current_role) {
  // The caller's own id has to leave before the rank test, which would refuse it because a role is
  // not lower than itself. The current role then comes from the scope.
  if (user_id == caller_id) {
    if (current_role) *current_role = scope.company_role;
    return std::nullopt;
  }
  auto target = uc.UserUC.Repository()->GetByID(user_id);
  if (!target.ok()) {
    if (IsNotFound(target.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(target.status().message());
  }
  // The scope is tested before the rank, so another company's user is answered as missing and not
  // with "No permission!", which would confirm the id.
  if (!scope.Covers(target->company_id)) return bll::ErrNotFound;
  // Equal ranks are refused too: a caller of role 2 may act on a target of role 1, but not on
  // another user of role 2.
  if (target->company_role >= scope.company_role) return kNoPermission;
  if (current_role) *current_role = target->company_role;
  return std::nullopt;
}

std::string trimmed(const std::string& s) { return mirel::NvlStr(s); }

}  // namespace

Outcome<std::string> UserSortKey(const std::string& key) { return ListSortKey(key, {&m::UserTable().schema()}); }

// Builds the page in three steps: the rows, a group lookup for each row that has one, then the
// online states in batches, merged into the rows by user id. A failed group lookup only drops the
// group, while a failed state call fails the whole list.
Outcome<UserPage> ListUsers(const UseCases& uc, const Scope& scope, const UserListRequest& req) {
  domain::repos::UserQuery q;
  if (req.limit_offset) std::tie(q.limit, q.offset) = *req.limit_offset;
  q.filter = req.filter;
  // A company caller's own filter value is ignored in favour of the scope's company, so the
  // request cannot widen the list.
  q.company_id = scope.Platform() ? req.company_id : scope.company_id;
  q.with_create_workspace = req.with_create_workspace;
  if (!req.order_by.empty()) {
    auto key = UserSortKey(req.order_by);
    if (!key.ok()) return key.error();
    q.orders.push_back(key.value());
  }
  auto found = uc.UserUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());

  UserPage page;
  page.total = found->total;
  std::vector<std::string> ids;
  for (m::User& u : found->rows) {
    // The id and the group are taken before the row is moved into the page; read after the move,
    // the row could have lost its texts.
    ids.push_back(u.id);
    auto group = groupOf(uc, u, "GetUsers");
    page.users.push_back(ListedUser{std::move(u), std::move(group)});
  }
  // One call per batch; an empty page still asks once, without ids.
  std::vector<rpc::UserStatus> states;
  size_t at = 0;
  do {
    // With 450 ids the batches are 0 to 200, 200 to 400 and 400 to 450. The minimum keeps the last
    // batch inside the vector; without ids, end stays 0 and the loop ends after one call.
    size_t end = std::min(ids.size(), at + kStatusBatch);
    std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto got = uc.UserUC.GetUsersStatus(batch);
    if (!got.ok()) return bll::FromRpcFailure(got.failure());
    states.insert(states.end(), got->begin(), got->end());
    at = end;
  } while (at < ids.size());
  for (ListedUser& l : page.users) {
    // A user whom no batch named keeps the online value of the stored row; it is not reset to 0.
    if (auto online = onlineOf(states, l.user.id)) l.user.online = *online;
  }
  return page;
}

Outcome<ListedUser> GetUser(const UseCases& uc, const Scope& scope, const std::string& user_id, bool with_online) {
  auto u = uc.UserUC.Repository()->GetByID(user_id);
  if (!u.ok()) {
    if (IsNotFound(u.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(u.status().message());
  }
  if (!scope.Covers(u->company_id)) return bll::ErrNotFound;
  if (with_online) {
    auto online = uc.UserUC.Repository()->GetOnline(user_id);
    // A failed read of the sign-in state counts as offline and does not fail the request. Without
    // with_online the stored value stays as it was read.
    u->online = online.ok() ? *online : 0;
  }
  // The group is looked up before the return moves the row out of u.
  auto group = groupOf(uc, *u, "GetUser");
  return ListedUser{std::move(u).value(), std::move(group)};
}

// Checks run from the body's own refusal over company, account, email and company state to role
// and group, and the first failure is the answer. The order decides which error a request with
// several mistakes gets, so moving a check changes the visible answer.
Outcome<m::User> CreateUser(const UseCases& uc, const Scope& scope, Outcome<rpc::CreateUserReq> body) {
  if (!body.ok()) {
    if (!scope.Platform()) OSVIK_ERRORF("[CreateUser] Bind error = %s", body.error().reason);
    return body.error();
  }
  rpc::CreateUserReq& req = body.value();
  if (scope.Platform()) {
    if (req.company_id.empty()) return bll::NewInvalidParamError("CompanyID is empty");
    // The platform may give every rank from kCompanyRankNone to kCompanyRankAdmin. A company
    // caller's range depends on its own role and is tested further down, after the company's
    // state.
    if (req.company_role < m::kCompanyRankNone || req.company_role > m::kCompanyRankAdmin) return bll::ErrInvalidParam;
  } else if (req.company_id.empty()) {
    // A company caller may leave the company out, which means its own. From here on req.company_id
    // is set for both kinds of caller, and the state check relies on that.
    req.company_id = scope.company_id;
  } else if (req.company_id != scope.company_id) {
    return kCompanyIdsNotMatched;
  }
  // Account and email are optional: an empty one skips its uniqueness check, so users without an
  // account do not collide with each other.
  if (!req.account.empty()) {
    if (auto e = accountFree(uc, req.account, "")) return *e;
  }
  if (!req.email.empty()) {
    if (auto e = emailFree(uc, req.email, "")) return *e;
  }
  auto [state, err] = uc.CompanyUC.CheckCompanyState(req.company_id, true);
  switch (state) {
    case kCompanyLookupFailed:
      // On the platform the company id came from the request, so a missing company is the caller's
      // mistake. A company caller's id equals its own company, so the same result is answered as
      // an internal error.
      if (scope.Platform() && IsNotFound(err)) return bll::ErrComponyNotExist;
      return bll::NewInternalServerError(err.message());
    case kCompanyExpired: return scope.Platform() ? bll::ErrCompanyExpired : bll::ErrExpired;
    case kCompanyOverQuota: return bll::ErrOverrunAccountQuota;
    default: break;
  }
  if (scope.Platform()) {
    if (req.company_role == m::kCompanyRankAdmin) {
      auto admin = uc.CompanyUC.Repository()->GetAdmin(req.company_id);
      if (admin.ok()) return kAdminExists;
      // Here not found is the wanted result, as the company has no administrator yet. Another
      // failure must stop the creation, or a second administrator could be created while the
      // lookup is down.
      if (!IsNotFound(admin.status())) return bll::NewDatabaseError(admin.status().message());
    }
  } else {
    // Only roles below the caller's own: nobody gains role 3 or his rank here.
    if (req.company_role < m::kCompanyRankNone || req.company_role >= scope.company_role) return kCompanyRoleError;
    if (auto e = groupOfCompany(uc, scope, req.sg_id)) return *e;
  }
  req.role = derivedRole(req.company_role);
  // The first write; everything above only reads or changes the request in memory. The row is then
  // read back by the id that req holds after this call.
  if (RpcStatus made = uc.UserUC.CreateUser(scope.headers, req); !made.ok()) {
    return bll::FromRpcFailure(made.failure());
  }
  auto fresh = uc.UserUC.Repository()->GetByID(req.user_id);
  if (!fresh.ok()) return bll::NewInternalServerError(fresh.status().message());
  return std::move(fresh).value();
}

namespace {

// The platform's edit: any company, with a move between companies.
std::optional<Error> editOnPlatform(const UseCases& uc, const Scope& scope, const std::string& user_id,
                                    rpc::EditUser& edit) {
  // An absent role passes, as it means no change; the range is tested before the first read.
  if (edit.company_role && (*edit.company_role < m::kCompanyRankNone || *edit.company_role > m::kCompanyRankAdmin))
    return bll::ErrInvalidParam;
  // This row is kept to the end: its company id decides whether the edit is a move, and
  // ClearUserData needs the user as he was before it.
  auto stored = uc.UserUC.Repository()->GetByID(user_id);
  if (!stored.ok()) {
    if (IsNotFound(stored.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(stored.status().message());
  }
  // The company the user will be in after the edit: the stored one, or the new one once a move is
  // accepted. The administrator check below must look there and not in the old company.
  std::string company = stored->company_id;
  bool moves = false;
  if (edit.company_id) {
    auto target = uc.CompanyUC.Repository()->GetByID(*edit.company_id);
    if (!target.ok()) {
      if (IsNotFound(target.status())) return bll::ErrComponyNotExist;
      return bll::NewDatabaseError(target.status().message());
    }
    // The name comes from the company's row, so a name in the body cannot disagree with the id.
    edit.company = target->name;
    // Naming the company the user is already in is no move: the state and quota are not tested,
    // the role stays and nothing is cleared afterwards.
    if (*edit.company_id != stored->company_id) {
      auto [state, err] = uc.CompanyUC.CheckCompanyState(*edit.company_id, true);
      switch (state) {
        case kCompanyLookupFailed:
          if (IsNotFound(err)) return bll::ErrComponyNotExist;
          return bll::NewInvalidParamError(err.message());
        case kCompanyExpired: return bll::ErrCompanyExpired;
        case kCompanyOverQuota: return bll::ErrOverrunAccountQuota;
        default: break;
      }
      moves = true;
      company = *edit.company_id;
      // A user arrives in another company as a plain member unless told
      // otherwise: his old rank there means nothing.
      if (!edit.company_role) edit.company_role = m::kCompanyRankNone;
    }
  }
  // This must follow the move above, which may have filled in the role: a move without a role
  // arrives here with kCompanyRankNone and gets role 1.
  if (edit.company_role) {
    if (*edit.company_role == m::kCompanyRankAdmin && !company.empty()) {
      auto admin = uc.CompanyUC.Repository()->GetAdmin(company);
      if (!admin.ok() && !IsNotFound(admin.status())) return bll::NewDatabaseError(admin.status().message());
      // An administrator who is this very user does not count, so an edit that repeats his rank
      // passes.
      if (admin.ok() && admin->id != user_id) return kAdminExists;
    }
    edit.role = derivedRole(*edit.company_role);
  }
  if (edit.email && !edit.email->empty()) {
    edit.email = trimmed(*edit.email);
    if (!mirel::IsEmail(*edit.email)) return bll::NewInvalidParamError("is not email!");
    if (auto e = emailFree(uc, *edit.email, user_id)) return *e;
  }
  if (edit.account && !edit.account->empty()) {
    edit.account = trimmed(*edit.account);
    // Tested again because trimmed() may have changed the text; an account that is empty by now
    // has nothing to look up.
    if (!edit.account->empty()) {
      if (auto e = accountFree(uc, *edit.account, user_id)) return *e;
    }
  }
  if (RpcStatus sent = uc.UserUC.EditUser(scope.headers, user_id, edit); !sent.ok()) {
    return bll::FromRpcFailure(sent.failure());
  }
  // Only once the management service took the move: a refused move must
  // leave the user's workspaces and group as they were.
  if (moves) {
    // Takes the row read before the edit, whose company id is still the old one; a fresh read
    // would name the new company.
    if (RpcStatus cleared = uc.UserUC.ClearUserData(*stored); !cleared.ok()) {
      OSVIK_ERRORF("[EditUser] ClearUserData error = %s", cleared.status().message());
      return bll::FromRpcFailure(cleared.failure());
    }
  }
  return std::nullopt;
}

// A company caller's edit: its own company only, lower ranks only.
std::optional<Error> editInCompany(const UseCases& uc, const Scope& scope, const std::string& user_id,
                                   Outcome<rpc::EditUser>& body) {
  int64_t current_role = 0;
  // The target is checked before the body's refusal is answered, so a malformed body for another
  // company's user still gets the not-found answer. The platform's edit answers the body first.
  if (auto e = lowerRankedTarget(uc, scope, user_id, scope.operator_id, &current_role)) return *e;
  if (!body.ok()) return body.error();
  rpc::EditUser& edit = body.value();
  if (edit.company_id) {
    // An empty id means the own company and another company's id is refused, so a company caller
    // cannot move a user.
    if (edit.company_id->empty()) {
      edit.company_id = scope.company_id;
    } else if (*edit.company_id != scope.company_id) {
      return kCompanyIdsNotMatched;
    }
  }
  if (edit.company_id || edit.company) {
    // The name the user's company really has, whatever the body says.
    auto own = uc.CompanyUC.Repository()->GetByID(scope.company_id);
    if (!own.ok()) return bll::NewDatabaseError(own.status().message());
    edit.company = own->name;
  }
  if (edit.company_role) {
    int64_t wanted = *edit.company_role;
    // Repeating the current role is accepted even outside the range, so callers can edit
    // themselves without losing their rank. For a caller of role 2, a target of role 1 may get 0
    // or 1 but not 2; on his own record the caller may keep 2 but not take 3.
    if (wanted != current_role && (wanted < 0 || wanted >= scope.company_role)) return kCompanyRoleError;
    edit.role = derivedRole(wanted);
  }
  if (edit.sg_id) {
    // An empty sg_id passes this check and stays in the edit; an absent one leaves the field
    // unset.
    if (auto e = groupOfCompany(uc, scope, *edit.sg_id)) return *e;
  }
  if (edit.email && !edit.email->empty()) {
    edit.email = trimmed(*edit.email);
    if (auto e = emailFree(uc, *edit.email, user_id)) return *e;
  }
  if (edit.account && !edit.account->empty()) {
    edit.account = trimmed(*edit.account);
    if (!edit.account->empty()) {
      if (auto e = accountFree(uc, *edit.account, user_id)) return *e;
    }
  }
  if (RpcStatus sent = uc.UserUC.EditUser(scope.headers, user_id, edit); !sent.ok()) {
    return bll::FromRpcFailure(sent.failure());
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> EditUser(const UseCases& uc, const Scope& scope, const std::string& user_id,
                              Outcome<rpc::EditUser> body) {
  if (!scope.Platform()) return editInCompany(uc, scope, user_id, body);
  if (!body.ok()) return body.error();
  return editOnPlatform(uc, scope, user_id, body.value());
}

std::optional<Error> EditUserPassword(const UseCases& uc, const Scope& scope, const std::string& user_id,
                                      Outcome<PasswordRequest> body) {
  if (!body.ok()) return body.error();
  const PasswordRequest& p = body.value();
  if (scope.Platform()) {
    // The platform is told which field is absent, a company caller gets one general refusal. Both
    // branches must run before the comparison below, which reads the two optionals.
    if (!p.password) return bll::NewInvalidParamError("password is empty");
    if (!p.password2) return bll::NewInvalidParamError("password2 is empty");
  } else if (!p.password || !p.password2) {
    return bll::ErrInvalidParam;
  }
  if (p.password->empty() || *p.password != *p.password2) {
    return bll::NewInvalidParamError("password is empty or not match");
  }
  if (scope.Platform()) {
    // The platform needs the user to exist but applies no rank rule; the row itself is not used
    // further.
    auto u = uc.UserUC.Repository()->GetByID(user_id);
    if (!u.ok()) {
      if (IsNotFound(u.status())) return bll::ErrNotFound;
      return bll::NewInternalServerError(u.status().message());
    }
  } else if (auto e = lowerRankedTarget(uc, scope, user_id, scope.operator_id, nullptr)) {
    return *e;
  }
  RpcStatus set = uc.UserUC.AlterPassword(m::Password{user_id, *p.password});
  if (!set.ok()) {
    // A refusal by the service is passed on to the caller. Other failures get the general error
    // without their text.
    if (set.failure().refused) return bll::RPCError(*set.failure().refused);
    return bll::ErrInternalServer;
  }
  return std::nullopt;
}

}  // namespace bll::ops
