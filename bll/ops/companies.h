// The platform's company operations: listing with the administrator and
// zones of each company, creation with its administrator account and
// zones, reading (which starts the expiry run of an expired company),
// editing, and deletion with its running-deletion key "DEL_CPY_<id>" and
// the progress poll. Each operation answers an administration error in the
// order its checks are made; every refusal of bad input comes before any
// write and any call to the management service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/use_case_registry.h"
#include "domain/models/company.h"
#include "domain/models/task_state.h"
#include "domain/models/user.h"
#include "domain/models/zone.h"
#include "domain/repos/queries.h"
#include "infras/repos/company_run_locks.h"
#include "infras/repos/task_state_repos.h"

namespace bll::ops {

// The body of a creation; absent (or null) members are empty.
struct CompanyCreateRequest {
  std::optional<std::string> name, short_name, pic_url, description;
  std::optional<int64_t> account_quota, storage_quota, expired_at;  // expired_at: Unix seconds
  std::optional<std::vector<std::string>> zones;
  std::optional<std::string> admin_email, admin_password;
};

// The body of an edit; an absent member leaves that property unchanged.
struct CompanyEditRequest {
  std::optional<std::string> name, short_name, pic_url, description;
  std::optional<int64_t> account_quota, storage_quota, expired_at;
  std::optional<std::vector<std::string>> zones;  // the whole new set; [] unbinds all
  std::optional<std::string> admin_id;
};

// The list query; `with_zone` adds each company's zones.
struct CompanyListRequest {
  domain::repos::CompanyQuery query;
  bool with_zone = false;
};

// One company and the flags of what to show beside it.
struct CompanyRequest {
  std::string id;
  bool with_stat = false;
  bool with_zone = false;
};

// A company with what the views show beside it: its administrator (none
// when the lookup failed, logged as a warning) and, when asked for, its
// zones (the bound ones, or the public ones when none is bound).
struct CompanyEntry {
  domain::models::Company company;
  std::optional<domain::models::User> admin;
  std::optional<std::vector<domain::models::Zone>> zones;
};

struct CompanyPage {
  int64_t total = 0;  // matching companies before paging
  std::vector<CompanyEntry> entries;
};

class CompanyOps {
 public:
  // How long a delete waits for a concurrent delete of the same company
  // that holds the key but has no task id yet.
  static constexpr int kClaimWaitMillis = 15000;

  // REQUIRES: cases, states and locks outlive this; now gives Unix
  // seconds. Starts `expiry_threads` threads for the expiry runs; the
  // destructor waits for the runs already started.
  CompanyOps(UseCases& cases, infras::repos::DeleteCompanyStateRepo& states, infras::repos::CompanyRunLocks& locks,
             std::function<int64_t()> now, int expiry_threads = 2);
  ~CompanyOps();
  CompanyOps(const CompanyOps&) = delete;
  CompanyOps& operator=(const CompanyOps&) = delete;

  // The sort keys checked (a company column or the name; with the counts
  // also "members_num", "workspaces_num" and "packages_num"), else 400/107
  // "invalid param" before any query; Find, then each company's
  // administrator (warning "[<tag>] get company admin by id error = %s"
  // when it has none) and with `with_zone` its zones. Errors: 500/151.
  Outcome<CompanyPage> List(domain::repos::CompanyQuery q, bool with_zone, const char* tag) const;

  // Checks in order, then writes the row, creates the administrator through
  // the management service and binds the zones. A name or short name longer
  // than its column (24 characters) is refused with the name's texts; a
  // short name another company has answers 500/298 after the name's test;
  // a company without one stores none, so any number may lack it. A
  // failure after the row is written undoes nothing.
  std::optional<bll::Error> Create(const CompanyCreateRequest& req) const;

  // The company as List shows it; 404/108 for none. Then its validity: a
  // failed check 500/100; an expired company starts an expiry run (sign
  // every user out, blacklist them) beside the request, at most one per
  // company at a time, and is answered like any other.
  Outcome<CompanyEntry> Get(const std::string& id, bool with_stat, bool with_zone) const;

  // Checks in order (a short name in use 500/298 with the name's checks,
  // before anything is changed); the administrator switch and the zone
  // bindings come before the row is written, the management service's
  // reload after. A
  // company expired before the edit whose new term has not passed gets
  // its administrator off the blacklist (a failure is only logged).
  std::optional<bll::Error> Edit(const std::string& id, const CompanyEditRequest& req) const;

  // The id of the company's running deletion when one is known; else the
  // checks, the sign-out, the release of the company's resources and the
  // queued run, whose task id is answered. The key is taken with one
  // atomic set-if-absent, so two deletes of one company queue one run; a
  // delete whose checks fail drops the key again.
  Outcome<std::string> Delete(const std::string& id) const;

  // A deletion's progress; 404/108 "task id not exist!" when none is
  // stored. Below 100 the company's running-deletion key is renewed, at
  // 100 dropped.
  Outcome<domain::models::DeleteCompanyState> DeleteTask(const std::string& task_id) const;

 private:
  struct ExpiryPool;
  // Starts the expiry run of the company unless one started within the
  // expiry claim's time.
  void startExpiry(const std::string& company_id) const;
  using AdminsRead = platform::Result<std::map<std::string, domain::models::User>>;
  // The administrator (from `admins`, read for a whole page, or else read
  // alone) and, with `with_zone`, the zones.
  std::optional<bll::Error> expand(CompanyEntry& e, bool with_zone, const char* tag,
                                   const AdminsRead* admins = nullptr) const;
  // The checks and steps of a delete once its key is held.
  Outcome<std::string> deleteHeld(const std::string& id) const;

  UseCases& cases_;
  infras::repos::DeleteCompanyStateRepo& states_;
  infras::repos::CompanyRunLocks& locks_;
  std::function<int64_t()> now_;
  std::unique_ptr<ExpiryPool> expiry_;
};

}  // namespace bll::ops
