// Companies (table "company" in [db_zerin]): their zones, members, figures
// and daily traffic (cr_overview in [db_report]), their transfer tasks, and
// the release of a company's groups and users before it is deleted. A
// company read by id is cached under "company-<id>".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/repos/repositories.h"
#include "infras/repos/list_statement.h"
#include "platform/db/db.h"

namespace infras::repos {

class CompanyRepo final : public domain::repos::ICompanyRepo {
 public:
  // The longest traffic window, in days answered.
  static constexpr int64_t kMaxTrafficDays = 366;

  // REQUIRES: both pools outlive the repository. now: Unix seconds.
  CompanyRepo(platform::db::Db& zerin, platform::db::Db& report, std::function<int64_t()> now)
      : zerin_(zerin), report_(report), now_(std::move(now)) {}

  domain::repos::Status BindZone(const domain::models::CompanyZone& binding) override;
  // Whether a package of the company's workspaces is not deleted.
  domain::repos::Result<bool> CheckExistUndeletedPackage(const std::string& company_id) override;
  domain::repos::Status Create(const domain::models::Company& company) override;
  // The row and its zone bindings, in one transaction; then the copy.
  domain::repos::Status Delete(const std::string& company_id) override;
  // With with_stat: members who are not blacklisted, workspaces and
  // packages not deleted per company; keys "members_num", "packages_num",
  // "workspaces_num" and "name" (each also with "-") sort by them. A page
  // sorted by company columns reads the count, the page and then the
  // figures of the page's companies only (one statement per 500); other
  // sorts and unpaged lists count every company in the one statement.
  domain::repos::List<domain::models::Company> Find(const domain::repos::CompanyQuery* q) override;
  domain::repos::Result<domain::models::User> GetAdmin(const std::string& company_id) override;
  // One statement per 500 companies: each company's first user with
  // company_role 3 in user_id order, keyed by the id the company row holds.
  domain::repos::Result<std::map<std::string, domain::models::User>> GetAdmins(
      const std::vector<std::string>& company_ids) override;
  domain::repos::List<domain::models::CompanyZone> GetBindZones(const std::string& company_id) override;
  domain::repos::Result<domain::models::Company> GetByID(const std::string& id) override;
  domain::repos::Result<domain::models::Company> GetByName(const std::string& name) override;
  domain::repos::Result<domain::models::Company> GetByShortName(const std::string& short_name) override;
  // The users of the company with their sign-in details (blacklisted ones
  // included): the users left-joined with user_login. Sorted by user
  // columns and while no listed user has two sign-in rows, the count and
  // the page come from the user rows alone and the page's sign-in rows are
  // read by key (one statement per 1,000 members). kInvalid without a
  // query.
  domain::repos::List<domain::models::CompanyMember> GetMembers(const domain::repos::CompanyMembersQuery* q) override;
  // Plain counts: every user, workspace and package (deleted ones too).
  domain::repos::Result<domain::models::CompanyStat> GetStat(const std::string& company_id) override;
  // One entry per 86400-s day from Beg (UTC) while the day's start is not
  // after End; a day starting at s sums the report rows with
  // s < dt <= s + 86400 (dt is the end of its hour). One statement for the
  // whole window; more than kMaxTrafficDays days: kInvalid, nothing read.
  domain::repos::Result<std::vector<domain::models::StatTraffic>> GetStatTraffic(
      const domain::repos::GetStatTrafficQuery& q) override;
  // Figures of the window from Beg to now, both included.
  domain::repos::Result<domain::models::CompanyTotals> GetTotals(const domain::repos::CompanyTotalQuery& q) override;
  domain::repos::List<domain::models::TransferTask> GetTransferTasks(
      const domain::repos::TransferTasksQuery* q) override;
  // The company's bound zones, or the public (type 0) zones when it has
  // none; without a company every zone. The query's filter and type are
  // not read.
  domain::repos::List<domain::models::Zone> GetZones(const domain::repos::ZoneQuery* q) override;
  domain::repos::Status PutMembersRole(const domain::repos::CompanyMemberRole& change) override;
  // In one transaction: the company's security groups with their rules go
  // (their members' sg_id cleared), its users not yet blacklisted are
  // blacklisted by "admin", and every user of the company is detached.
  // After the commit the groups' and the company's copies are dropped.
  domain::repos::Status ReleaseSource(const std::string& company_id) override;
  domain::repos::Status UnBindZone(const domain::models::CompanyZone& binding) override;
  // The row and the users' copy of the company name, in one transaction;
  // then the copy is dropped.
  domain::repos::Status Update(const domain::models::Company& company) override;

 private:
  // The page of users `st` (conditions only) selects, with their sign-in
  // rows; `total` counted before.
  domain::repos::List<domain::models::CompanyMember> pageOfMembers(int64_t total, ListStatement& st,
                                                                   const domain::repos::CompanyMembersQuery& q);

  platform::db::Db& zerin_;
  platform::db::Db& report_;
  std::function<int64_t()> now_;
};

}  // namespace infras::repos
