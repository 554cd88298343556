// Companies: the two calls that the management service makes for a whole
// company, the validity check (term and user quota), the expiry operations
// (blacklisting an expired company's users, releasing its administrator
// once renewed) and the company deletion, which is queued for the
// background worker and run there by DeleteProcess with its progress kept
// in Redis under the task id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "bll/background_requests.h"
#include "bll/deletion_progress.h"
#include "bll/error.h"
#include "bll/use_cases.h"
#include "bll/work_queues.h"
#include "bll/worker.h"

namespace bll {

// Validity of a company.
enum CompanyState : int {
  kCompanyValid = 0,
  kCompanyLookupFailed = 1,  // with the lookup's error
  kCompanyExpired = 2,
  kCompanyOverQuota = 3,
};

// What the company use case works with. Every reference must outlive it;
// `now` gives Unix seconds and is called from any thread.
struct CompanyParts {
  domain::repos::ICompanyRepo* companies = nullptr;
  domain::repos::IUserRepo* users = nullptr;
  domain::repos::IBlacklistRepo* blacklist = nullptr;
  domain::repos::IWorkspaceRepo* workspaces = nullptr;
  const infras::rpc::ManageRPC* manage = nullptr;
  DeletionProgress* progress = nullptr;
  WorkQueues* queues = nullptr;
  std::function<int64_t()> now;
};

class CompanyUseCase final : public DeletionWork {
 public:
  // REQUIRES: every member of parts set.
  explicit CompanyUseCase(CompanyParts parts) : p_(std::move(parts)) {}
  domain::repos::ICompanyRepo* Repository() const { return p_.companies; }

  // Signs out every user of the company (no forwarded headers).
  RpcStatus KickOutCompanyAllUsers(const std::string& company_id) const;
  // Has the management service read the company record again.
  RpcStatus ReloadCompany(const std::string& company_id) const;

  // Valid while now (whole seconds) is not past "expired_at"; with the
  // quota test also only while the users not blacklisted are fewer than
  // "account_quota". The error only with kCompanyLookupFailed (ErrNotFound
  // for an unknown company). The expiry test comes first.
  std::pair<int, platform::Status> CheckCompanyState(const std::string& company_id, bool with_quota) const;
  // Blacklists every user of the company not yet blacklisted (operator
  // "admin", now); stops at the first failure, keeping the entries added.
  platform::Status ExpireOperation(const std::string& company_id) const;
  // Takes the company's main administrator (company role 3) off the
  // blacklist; ErrNotFound when the company has none.
  platform::Status AgainAuthorizationForExpire(const std::string& company_id) const;

  // Queues the deletion of the company under a new task id (24 hex) and
  // answers it; waits while the deletion queue is full. Nothing is checked
  // here: the caller checks the company. An empty id when the queue has
  // been closed (the program is stopping).
  std::string DeleteCompany(const std::string& company_id) const;
  // Runs one deletion (worker task): the workspaces in batches of ten
  // through the management service, then the company row, the progress
  // record written along the way (see company_deletion.cc). The error is
  // for the log; the console sees errno 100 in the record.
  std::optional<bll::Error> DeleteProcess(const DeleteRequest& request) override;

 private:
  CompanyParts p_;
};

}  // namespace bll
