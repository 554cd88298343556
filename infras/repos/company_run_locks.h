// The claims that keep one run per company: the expiry run (key
// "EXPIRE_CPY_<id>", 30 s) that signs out and blacklists an expired
// company's users, and the running deletion (key "DEL_CPY_<id>", 3600 s
// from its setting or renewal) that holds "1" while a delete makes its
// checks and the JSON text of its task id once the run is queued. Each
// claim lapses by itself; a Redis failure reads as a claim not taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace infras::repos {

class CompanyRunLocks {
 public:
  static constexpr int64_t kExpiryRunSeconds = 30;
  static constexpr int64_t kRunningDeletionSeconds = 3600;

  static std::string ExpiryRunKey(const std::string& company_id);        // "EXPIRE_CPY_<id>"
  static std::string RunningDeletionKey(const std::string& company_id);  // "DEL_CPY_<id>"

  virtual ~CompanyRunLocks() = default;

  // True only when this call created the claim, in one atomic
  // set-if-absent with its expiry.
  virtual bool TryClaimExpiryRun(const std::string& company_id) = 0;
  virtual void ReleaseExpiryRun(const std::string& company_id) = 0;

  // As TryClaimExpiryRun, for the deletion.
  virtual bool TryClaimDeletion(const std::string& company_id) = 0;
  // The task id the claim holds; none while the claim is a delete's own
  // (still making its checks), or when there is no claim.
  virtual std::optional<std::string> RunningDeletion(const std::string& company_id) = 0;
  // The claim set to the queued run's task id, for the full time again;
  // false when it was not stored.
  virtual bool SetRunningDeletion(const std::string& company_id, const std::string& task_id) = 0;
  // The claim's time set to the full time again, if it still exists.
  virtual void RenewDeletion(const std::string& company_id) = 0;
  virtual void ReleaseDeletion(const std::string& company_id) = 0;
};

// Over mirel::cache's pool; keeps no state of its own.
class RedisCompanyRunLocks final : public CompanyRunLocks {
 public:
  bool TryClaimExpiryRun(const std::string& company_id) override;
  void ReleaseExpiryRun(const std::string& company_id) override;
  bool TryClaimDeletion(const std::string& company_id) override;
  std::optional<std::string> RunningDeletion(const std::string& company_id) override;
  bool SetRunningDeletion(const std::string& company_id, const std::string& task_id) override;
  void RenewDeletion(const std::string& company_id) override;
  void ReleaseDeletion(const std::string& company_id) override;
};

}  // namespace infras::repos
