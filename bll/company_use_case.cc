// The company calls of the management service, the validity check and the
// expiry operations.
#include "bll/company_use_case.h"

#include "mirel/utils/object_id.h"

namespace bll {

namespace m = domain::models;

// Passes two calls straight to the management service and builds the rest on the repositories,
// where a failed read or write ends the operation and its status goes back to the caller. A
// company deletion is only started here: the request goes on the queue with a fresh task id, and
// DeleteProcess later does the work under that id.
RpcStatus CompanyUseCase::KickOutCompanyAllUsers(const std::string& company_id) const {
  return p_.manage->KickOutCompanyAllUsers(company_id);
}

RpcStatus CompanyUseCase::ReloadCompany(const std::string& company_id) const {
  return p_.manage->ReloadCompany(company_id);
}

std::pair<int, platform::Status> CompanyUseCase::CheckCompanyState(const std::string& company_id,
                                                                   bool with_quota) const {
  auto company = p_.companies->GetByID(company_id);
  if (!company.ok()) return {kCompanyLookupFailed, company.status()};
  // A term that ends within the current second still holds.
  if (company->expired_at < p_.now()) return {kCompanyExpired, platform::Status::Ok()};
  if (with_quota) {
    domain::repos::UserQuery q;
    q.company_id = company_id;
    auto users = p_.users->Find(&q);  // users on the blacklist are not listed
    if (!users.ok()) return {kCompanyLookupFailed, users.status()};
    // The test asks whether one more user would still fit: with a quota of 5, 4 users pass (5 < 5
    // is false) and 5 users do not (5 < 6).
    if (company->account_quota < users->total + 1) return {kCompanyOverQuota, platform::Status::Ok()};
  }
  return {kCompanyValid, platform::Status::Ok()};
}

platform::Status CompanyUseCase::ExpireOperation(const std::string& company_id) const {
  domain::repos::UserQuery q;
  q.company_id = company_id;
  auto users = p_.users->Find(&q);
  if (!users.ok()) return users.status();
  for (const m::User& u : users->rows) {
    m::Blacklist entry;
    entry.user_id = u.id;
    entry.operate_at = p_.now();
    entry.operate_id = "admin";
    if (platform::Status s = p_.blacklist->BulkAdd(entry); !s.ok()) return s;
  }
  return platform::Status::Ok();
}

platform::Status CompanyUseCase::AgainAuthorizationForExpire(const std::string& company_id) const {
  auto admin = p_.companies->GetAdmin(company_id);
  if (!admin.ok()) return admin.status();
  // Only the administrator's entry is removed; the other users that ExpireOperation blacklisted
  // stay on the list.
  return p_.blacklist->BulkDelete({admin->id});
}

std::string CompanyUseCase::DeleteCompany(const std::string& company_id) const {
  std::string task_id = mirel::GetMongoObjectId();
  // The id is made before the push so that the request and the answer carry the same one. Its
  // progress record appears only when DeleteProcess starts.
  if (!p_.queues->PushDelete(DeleteRequest{task_id, company_id})) return "";
  return task_id;
}

}  // namespace bll
