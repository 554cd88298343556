// The company run claims on Redis.
#include "infras/repos/company_run_locks.h"

#include <nlohmann/json.hpp>

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

// Holds a company to one run at a time through Redis keys that expire. A deletion takes its claim
// with TryClaimDeletion, puts its task id in with SetRunningDeletion once queued, and extends the
// time with RenewDeletion; RunningDeletion reads that id back. The release calls delete by company
// id alone, so only the run that took a claim should release it.
std::string CompanyRunLocks::ExpiryRunKey(const std::string& company_id) { return "EXPIRE_CPY_" + company_id; }
std::string CompanyRunLocks::RunningDeletionKey(const std::string& company_id) { return "DEL_CPY_" + company_id; }

bool RedisCompanyRunLocks::TryClaimExpiryRun(const std::string& company_id) {
  return mirel::cache::DoSetNx(ExpiryRunKey(company_id), kExpiryRunSeconds);
}

void RedisCompanyRunLocks::ReleaseExpiryRun(const std::string& company_id) {
  (void)mirel::cache::DoDel(ExpiryRunKey(company_id));
}

bool RedisCompanyRunLocks::TryClaimDeletion(const std::string& company_id) {
  return mirel::cache::DoSetNx(RunningDeletionKey(company_id), kRunningDeletionSeconds);
}

std::optional<std::string> RedisCompanyRunLocks::RunningDeletion(const std::string& company_id) {
  nlohmann::json held;
  // The "1" of a claim still in its checks parses as a JSON number, so the string test sends it on
  // to nullopt.
  if (mirel::cache::DoGet(RunningDeletionKey(company_id), &held) && held.is_string() &&
      !held.get<std::string>().empty()) {
    return held.get<std::string>();
  }
  return std::nullopt;
}

bool RedisCompanyRunLocks::SetRunningDeletion(const std::string& company_id, const std::string& task_id) {
  return mirel::cache::DoSet(RunningDeletionKey(company_id), task_id, kRunningDeletionSeconds);
}

void RedisCompanyRunLocks::RenewDeletion(const std::string& company_id) {
  (void)mirel::cache::DoExpire(RunningDeletionKey(company_id), kRunningDeletionSeconds);
}

void RedisCompanyRunLocks::ReleaseDeletion(const std::string& company_id) {
  (void)mirel::cache::DoDel(RunningDeletionKey(company_id));
}

}  // namespace infras::repos
