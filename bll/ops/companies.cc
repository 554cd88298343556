// Company operations of the platform back end.
#include "bll/ops/companies.h"

#include <chrono>
#include <set>
#include <thread>

#include "bll/ops/company_presentation.h"
#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "osvik/utils/pool/worker.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// A trimmed optional text longer than 255 bytes or than its column holds.
bool tooLong(const std::optional<std::string>& text, const char* column) {
  // An absent text is never too long. The width is tested on the trimmed text because that is the
  // form the callers store.
  return text && !FitsCompanyColumn(mirel::NvlStr(*text), column);
}

// Looks every zone up in list order: 500/151 for a failed read, 400/107
// "zone <id> not exist!" for an unknown one.
std::optional<bll::Error> checkZones(domain::repos::IZoneRepo& zones, const std::vector<std::string>& ids) {
  // Stops at the first zone that fails, so the answer names only that one; an empty list passes.
  for (const auto& id : ids) {
    auto z = zones.GetById(id);
    if (z.ok()) continue;
    if (IsNotFound(z.status())) return bll::NewInvalidParamError("zone " + id + " not exist!");
    return bll::NewDatabaseError(z.status().message());
  }
  return std::nullopt;
}

std::string localPart(const std::string& email) { return email.substr(0, email.find('@')); }

}  // namespace

// The threads of the expiry runs: sign-out of every user, then the
// blacklisting. A run's failures are only logged.
struct CompanyOps::ExpiryPool {
  std::unique_ptr<osvik::pool::WorkerPool<std::string>> pool;
};

// The job captures the address of the company use case, not this object, so `cases` has to outlive
// the pool's threads.
CompanyOps::CompanyOps(UseCases& cases, infras::repos::DeleteCompanyStateRepo& states,
                       infras::repos::CompanyRunLocks& locks, std::function<int64_t()> now, int expiry_threads)
    : cases_(cases), states_(states), locks_(locks), now_(std::move(now)), expiry_(std::make_unique<ExpiryPool>()) {
  const CompanyUseCase* uc = &cases_.CompanyUC;
  expiry_->pool = osvik::pool::WorkerPool<std::string>::New(expiry_threads, [uc](std::string company_id) {
    // A failed sign-out does not end the job: the blacklisting below runs in either case.
    if (auto kicked = uc->KickOutCompanyAllUsers(company_id); !kicked.ok()) {
      OSVIK_ERRORF("[GetCompany] KickOutCompanyAllUsers of %s error = %s\n", company_id.c_str(),
                   kicked.status().message().c_str());
    }
    if (platform::Status s = uc->ExpireOperation(company_id); !s.ok()) {
      OSVIK_ERRORF("[GetCompany] ExpireOperation of %s error = %s\n", company_id.c_str(), s.message().c_str());
    }
    // Ok even after a failure, so the pool sees each run as done and the log lines above are the
    // only trace of an error.
    return platform::Status::Ok();
  });
}

// Defined here, where ExpiryPool is a complete type, as the unique_ptr holding it needs that to
// delete it.
CompanyOps::~CompanyOps() = default;

void CompanyOps::startExpiry(const std::string& company_id) const {
  // The claim lapses by itself: a run starts at most once per window, and a
  // later read of a still expired company starts the next one.
  if (!locks_.TryClaimExpiryRun(company_id)) return;
  // PutNoWait keeps the read that triggered the run from waiting for a free thread. If the job is
  // not accepted, the claim is given back, so the next read can try again without waiting for it
  // to lapse.
  if (platform::Status s = expiry_->pool->PutNoWait(company_id); !s.ok()) {
    OSVIK_WARNINGF("[GetCompany] expiry run of %s not started: %s\n", company_id.c_str(), s.message().c_str());
    locks_.ReleaseExpiryRun(company_id);
  }
}

// Fills in the administrator and, on request, the zones. With `admins` null it reads the
// administrator itself; List passes a map read for the whole page instead. A missing or unreadable
// administrator is only logged and leaves the field empty, while a failed zone read is returned as
// an error.
std::optional<bll::Error> CompanyOps::expand(CompanyEntry& e, bool with_zone, const char* tag,
                                             const AdminsRead* admins) const {
  if (admins == nullptr) {
    auto admin = cases_.CompanyUC.Repository()->GetAdmin(e.company.id);
    if (admin.ok()) {
      e.admin = std::move(*admin);
    } else {
      OSVIK_WARNINGF("[%s] get company admin by id error = %s\n", tag, admin.status().message().c_str());
    }
  } else if (!admins->ok()) {
    // One failed page read is logged again for each entry, with the same text, and the page still
    // goes out without administrators.
    OSVIK_WARNINGF("[%s] get company admin by id error = %s\n", tag, admins->status().message().c_str());
  } else if (auto it = (*admins)->find(e.company.id); it != (*admins)->end()) {
    e.admin = it->second;
  } else {
    OSVIK_WARNINGF("[%s] get company admin by id error = %s\n", tag, domain::repos::ErrNotFound().message().c_str());
  }
  if (!with_zone) return std::nullopt;
  domain::repos::ZoneQuery zq;
  zq.company_id = e.company.id;
  auto zones = cases_.ZoneUC.Repository()->Find(&zq);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  e.zones = std::move(zones->rows);
  return std::nullopt;
}

Outcome<CompanyPage> CompanyOps::List(domain::repos::CompanyQuery q, bool with_zone, const char* tag) const {
  // The counts are keys only where the list reads them.
  static const ListKeys plain{{&m::CompanyTable().schema()}, {}, "name"};
  static const ListKeys counted{
      {&m::CompanyTable().schema()}, {"members_num", "workspaces_num", "packages_num"}, "name"};
  // Tested before the query, so a refused key costs no database read.
  if (auto e = CheckSortKeys(&q.orders, q.with_stat ? counted : plain)) return *e;
  auto found = cases_.CompanyUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewDatabaseError(found.status().message());
  CompanyPage page;
  page.total = found->total;
  // The administrators of the whole page in one read.
  std::vector<std::string> ids;
  // Collected before the next loop, which moves each row into its entry.
  for (const auto& c : found->rows) ids.push_back(c.id);
  const AdminsRead admins = cases_.CompanyUC.Repository()->GetAdmins(ids);
  for (auto& c : found->rows) {
    CompanyEntry e{std::move(c), std::nullopt, std::nullopt};
    // One failed zone read fails the whole page; no partial list is returned.
    if (auto err = expand(e, with_zone, tag, &admins)) return *err;
    page.entries.push_back(std::move(e));
  }
  return page;
}

// Tests the whole request first and only then writes: the company row, then its administrator,
// then the zone bindings. The row comes first because the other two refer to its id. `email` links
// the two halves: it stays empty when no administrator was asked for, and the user step is then
// skipped.
std::optional<bll::Error> CompanyOps::Create(const CompanyCreateRequest& req) const {
  const int64_t now = now_();
  m::Company row;
  // The id is made here, not by the database, so the administrator and the bindings can use it
  // without reading the row back.
  row.id = mirel::GetMongoObjectId();
  row.create_at = row.update_at = now;

  if (!req.name) return bll::NewInvalidParamError("name  is empty!");
  row.name = mirel::NvlStr(*req.name);
  if (row.name.empty() || !FitsCompanyColumn(row.name, "name")) return bll::NewInvalidParamError("name is invalid");
  if (tooLong(req.short_name, "short_name")) return bll::NewInvalidParamError("shortName is invalid");
  if (req.short_name) row.short_name = mirel::NvlStr(*req.short_name);
  if (tooLong(req.description, "description")) return bll::NewInvalidParamError("Description is invalid");
  if (req.description) row.description = mirel::NvlStr(*req.description);
  if (req.storage_quota && *req.storage_quota < 0) return bll::NewInvalidParamError("StorageQuota is invalid");
  // An absent quota is stored as 0; a negative one was refused above.
  row.storage_quota = req.storage_quota.value_or(0);
  if (tooLong(req.pic_url, "pic_url")) return bll::NewInvalidParamError("PicUrl is invalid");
  if (req.pic_url) row.pic_url = mirel::NvlStr(*req.pic_url);
  if (!req.account_quota || !req.expired_at) return bll::NewInvalidParamError("accountquota or expiredat is empty!");
  if (*req.account_quota < 1) return bll::NewInvalidParamError("accountquota is invalid!");
  // The present second still counts as valid: with now at 1000, 999 is refused and 1000 passes.
  if (*req.expired_at < now) return bll::NewInvalidParamError("expired_at is invalid!");
  row.account_quota = *req.account_quota;
  row.expired_at = *req.expired_at;

  std::string email;
  if (req.admin_email && !req.admin_email->empty()) {
    email = mirel::NvlStr(*req.admin_email);
    if (!mirel::IsEmail(email)) return bll::NewInvalidParamError("is not email!");
    auto taken = cases_.BackgroundAdminUC.Repository()->CheckEmailIsExist(email);
    if (!taken.ok()) return bll::ErrDatabaseError;
    if (taken->found) return bll::ErrEmailAlreadyUsed;
    if (email.size() < 8) return bll::NewInvalidParamError("admin length short!");
    // The mail becomes the account name below, so it must be free there as well. Not found is the
    // wanted result here; a successful read means the account is taken.
    auto account = cases_.UserUC.Repository()->GetByAccount(email);
    if (account.ok()) return bll::ErrAccountAlreadyUsed;
    if (!IsNotFound(account.status())) return bll::NewDatabaseError(account.status().message());
    // The user step below dereferences admin_password without a test and relies on this one.
    if (!req.admin_password) return bll::NewInvalidParamError("admin password is empty");
  }

  domain::repos::IZoneRepo& zones = *cases_.ZoneUC.Repository();
  if (req.zones) {
    // All zones are looked up before the first write, so an unknown id leaves no company behind.
    if (auto err = checkZones(zones, *req.zones)) return err;
  }
  domain::repos::ICompanyRepo& companies = *cases_.CompanyUC.Repository();
  // As with the account, success means the name is taken, and any error but not found is a failed
  // read.
  auto same = companies.GetByName(row.name);
  if (same.ok()) return bll::ErrNameAlreadyUsed;
  if (!IsNotFound(same.status())) return bll::NewDatabaseError(same.status().message());
  // The short name is unique as well; without one the company stores none.
  auto same_short = companies.GetByShortName(row.short_name);
  if (same_short.ok()) return bll::ErrNameAlreadyUsed;
  if (!IsNotFound(same_short.status())) return bll::NewDatabaseError(same_short.status().message());

  if (platform::Status s = companies.Create(row); !s.ok()) return bll::NewDatabaseError(s.message());

  if (!email.empty()) {
    infras::rpc::CreateUserReq user;
    user.user_id = mirel::GetMongoObjectId();
    user.user_name = localPart(email);
    user.account = email;
    user.email = email;
    user.password = *req.admin_password;
    user.company_role = m::kCompanyRankAdmin;
    user.role = 0;
    user.company_id = row.id;
    if (auto made = cases_.UserUC.CreateUser({}, user); !made.ok()) return bll::FromRpcFailure(made.failure());
  }
  if (req.zones) {
    for (const auto& id : *req.zones) {
      // Looked up again right before binding, because a zone may have been deleted since the first
      // check.
      if (auto err = checkZones(zones, {id})) return err;
      m::CompanyZone binding{row.id, id, now_()};
      if (platform::Status s = companies.BindZone(binding); !s.ok()) return bll::NewDatabaseError(s.message());
    }
  }
  return std::nullopt;
}

// Uses the list query narrowed to one id, not GetByID, because the query can also bring the
// counts. No row means the company does not exist.
Outcome<CompanyEntry> CompanyOps::Get(const std::string& id, bool with_stat, bool with_zone) const {
  domain::repos::CompanyQuery q;
  q.company_id = id;
  q.orders = {"create_at asc"};
  q.with_stat = with_stat;
  auto found = cases_.CompanyUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewDatabaseError(found.status().message());
  if (found->rows.empty()) return bll::ErrNotFound;
  CompanyEntry e{std::move(found->rows.front()), std::nullopt, std::nullopt};
  if (auto err = expand(e, with_zone, "GetCompany")) return *err;

  // The state decides only whether a run is started: an expired company is still returned, and its
  // users are signed out and blacklisted in the background.
  auto [state, err] = cases_.CompanyUC.CheckCompanyState(id, false);
  if (state == kCompanyLookupFailed) {
    OSVIK_ERRORF("[GetCompany] Internal Server Error = %s\n", err.message().c_str());
    return bll::NewInternalServerError(err.message());
  }
  if (state == kCompanyExpired) startExpiry(id);
  return e;
}

// Collects the changes in a copy of the row, where absent fields keep their values, and stores it
// near the end. Role changes and zone bindings are written before that, each by its own call, so
// the tests of quotas, term and zones stand above them.
std::optional<bll::Error> CompanyOps::Edit(const std::string& id, const CompanyEditRequest& req) const {
  domain::repos::ICompanyRepo& companies = *cases_.CompanyUC.Repository();
  auto current = companies.GetByID(id);
  if (!current.ok()) {
    if (IsNotFound(current.status())) return bll::ErrNotFound;
    return bll::NewDatabaseError(current.status().message());
  }
  m::Company row = *current;
  // Taken before the new term overwrites expired_at; the release at the end needs the old state.
  const bool was_expired = row.expired_at < now_();

  // The name and presentation follow the rules the company back end's own
  // edit applies too.
  if (auto e = ApplyCompanyPresentation(companies, {req.name, req.short_name, req.pic_url, req.description}, &row)) {
    return e;
  }
  if (req.storage_quota) {
    if (*req.storage_quota < 0) return bll::NewInvalidParamError("StorageQuota is invalid");
    row.storage_quota = *req.storage_quota;
  }
  domain::repos::IUserRepo& users = *cases_.UserUC.Repository();
  if (req.account_quota) {
    if (*req.account_quota < 0) return bll::NewInvalidParamError("AccountQuota is invalid");
    domain::repos::UserQuery uq;
    uq.company_id = id;
    auto listed = users.Find(&uq);  // blacklisted users are not listed
    if (!listed.ok()) return bll::NewDatabaseError(listed.status().message());
    // A quota equal to the number of listed users is allowed: with 12 users, 11 is refused and 12
    // passes.
    if (*req.account_quota < listed->total) return bll::NewInvalidParamError("set account quota insufficient");
    row.account_quota = *req.account_quota;
  }
  if (req.expired_at) {
    if (*req.expired_at < 0) return bll::NewInvalidParamError("ExpiredAt is invalid");
    row.expired_at = *req.expired_at;
  }
  if (req.zones) {
    // Only tested here and bound further down, so an unknown zone is refused before any role
    // changes.
    if (auto err = checkZones(*cases_.ZoneUC.Repository(), *req.zones)) return err;
  }

  if (req.admin_id) {
    auto next = users.GetByID(*req.admin_id);
    if (!next.ok()) {
      if (IsNotFound(next.status())) return bll::ErrUserNotExist;
      return bll::NewInternalServerError(next.status().message());
    }
    if (next->company_id != id) return bll::NewInvalidParamError("User does not belong to company!");
    auto old = companies.GetAdmin(id);
    if (!old.ok() && !IsNotFound(old.status())) return bll::NewInternalServerError(old.status().message());
    // The old administrator is demoted before the new one is promoted. When both are the same
    // user, this order leaves him administrator; the reverse would leave the company without one.
    // A company that had none goes straight to the promotion.
    if (old.ok()) {
      infras::rpc::EditUser demote;
      demote.company_role = m::kCompanyRankMember;
      if (auto r = cases_.UserUC.EditUser({}, old->id, demote); !r.ok()) {
        return bll::NewInternalServerError(r.status().message());
      }
    }
    infras::rpc::EditUser promote;
    promote.company_role = m::kCompanyRankAdmin;
    promote.role = 0;
    if (auto r = cases_.UserUC.EditUser({}, next->id, promote); !r.ok()) {
      return bll::NewInternalServerError(r.status().message());
    }
  }

  if (req.zones) {
    auto bound = companies.GetBindZones(id);
    if (!bound.ok()) return bll::NewDatabaseError(bound.status().message());
    // Brings the bindings to the requested set: with A and B bound and B, C, C requested, C is
    // bound once, B is left alone and A is unbound. An empty list unbinds all zones, an absent one
    // changes nothing.
    const std::set<std::string> wanted(req.zones->begin(), req.zones->end());
    std::set<std::string> have;
    for (const auto& b : bound->rows) have.insert(b.zone_id);
    for (const auto& z : *req.zones) {
      if (have.count(z) != 0) continue;
      if (platform::Status s = companies.BindZone({id, z, now_()}); !s.ok()) return bll::NewDatabaseError(s.message());
      have.insert(z);  // a zone listed twice is bound once
    }
    for (const auto& b : bound->rows) {
      if (wanted.count(b.zone_id) != 0) continue;
      if (platform::Status s = companies.UnBindZone(b); !s.ok()) return bll::NewDatabaseError(s.message());
    }
  }

  row.update_at = now_();
  if (platform::Status s = companies.Update(row); !s.ok()) return bll::NewDatabaseError(s.message());
  // Has to follow the update, so that the reload is not asked for while the old row is still
  // stored.
  if (auto r = cases_.CompanyUC.ReloadCompany(id); !r.ok()) return bll::FromRpcFailure(r.failure());

  // Only a renewal releases the administrator: an expired company edited
  // to a term that has passed keeps everybody blacklisted.
  if (was_expired && row.expired_at >= now_()) {
    // The edit is already stored at this point, so a failure is logged and the edit still
    // succeeds. With now at 1000, a term moved from 900 to 2000 gets here, one moved from 900 to
    // 950 does not.
    if (platform::Status s = cases_.CompanyUC.AgainAuthorizationForExpire(id); !s.ok()) {
      OSVIK_WARNINGF("[EditCompany] AgainAuthorizationForExpire error = %s\n", s.message().c_str());
    }
  }
  return std::nullopt;
}

// Answers a task id: that of the deletion it starts, or that of one already running. The loop
// tries to claim, then to read the running id, until one succeeds or the wait is over.
Outcome<std::string> CompanyOps::Delete(const std::string& id) const {
  // The steady clock keeps the wait right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimWaitMillis);
  while (true) {
    if (locks_.TryClaimDeletion(id)) return deleteHeld(id);
    // Held: by a running deletion (its task id), or by a delete still
    // making its checks (the claim's own value), which sets the task id or
    // drops the key when it is done.
    if (auto held = locks_.RunningDeletion(id)) return *held;
    // Tested after both attempts, so each call tries at least once, however short the wait.
    if (std::chrono::steady_clock::now() >= deadline) {
      return bll::NewInternalServerError("another deletion of company " + id + " is being started");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Expects the caller to hold the deletion claim. The tests that can refuse come before the steps
// that act: users are signed out and the source released only once the company is known to exist
// with no undeleted package.
Outcome<std::string> CompanyOps::deleteHeld(const std::string& id) const {
  // Every failure before the run is queued gives the key back.
  auto refuse = [&](bll::Error e) -> Outcome<std::string> {
    locks_.ReleaseDeletion(id);
    return e;
  };
  domain::repos::ICompanyRepo& companies = *cases_.CompanyUC.Repository();
  auto company = companies.GetByID(id);
  if (!company.ok()) return refuse(IsNotFound(company.status()) ? bll::ErrComponyNotExist : bll::ErrDatabaseError);
  auto undeleted = companies.CheckExistUndeletedPackage(id);
  if (!undeleted.ok()) return refuse(bll::NewDatabaseError(undeleted.status().message()));
  if (*undeleted) return refuse(bll::ErrPKGUndeletedByCompany);
  if (auto r = cases_.CompanyUC.KickOutCompanyAllUsers(id); !r.ok()) return refuse(bll::FromRpcFailure(r.failure()));
  if (platform::Status s = companies.ReleaseSource(id); !s.ok()) return refuse(bll::NewDatabaseError(s.message()));
  std::string task_id = cases_.CompanyUC.DeleteCompany(id);
  // An empty id means nothing was queued, so the claim goes back and a later delete can start
  // over.
  if (task_id.empty()) return refuse(bll::NewInternalServerError("the deletion queue is closed"));
  // Puts the task id in place of the claim's own value, which lets callers waiting in Delete
  // return it. The deletion is already queued, so a failure is only logged and the claim is not
  // released.
  if (!locks_.SetRunningDeletion(id, task_id)) {
    OSVIK_WARNINGF("[DeleteCompany] store running deletion %s of %s failed\n", task_id.c_str(), id.c_str());
  }
  return task_id;
}

Outcome<m::DeleteCompanyState> CompanyOps::DeleteTask(const std::string& task_id) const {
  auto state = states_.Get(task_id);
  if (!state.ok()) return bll::NewNotFoundError("task id not exist!");
  // Polling keeps the claim alive: at 99 it is renewed, so no second deletion can start, and from
  // 100 on it is released.
  if (state->progress < 100) {
    locks_.RenewDeletion(state->company_id);
  } else {
    locks_.ReleaseDeletion(state->company_id);
  }
  return *state;
}

}  // namespace bll::ops
