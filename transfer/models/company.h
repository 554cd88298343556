// Read-only use of the tables `company` and `project`, which the
// administration back ends keep: storage quotas, used quota and expiry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

struct CompanyStorageQuota {
  std::string id;
  uint64_t size = 0;
};

struct CompanyUsedQuota {
  std::string id;
  uint64_t size = 0;
};

// The company owning the project with its storage_quota; empty when no such project.
[[nodiscard]] platform::Result<std::vector<CompanyStorageQuota>> GetCompanyStorageQuota(Executor& db,
                                                                                        const std::string& project_id);
// Sum of size over the company's packages not deleted; empty without packages.
[[nodiscard]] platform::Result<std::vector<CompanyUsedQuota>> GetCompanyUsedQuota(Executor& db,
                                                                                  const std::string& company_id);
// Expired when expired_at is before `now` (the same second is not) or NULL.
// kNotFound "Company(<id>) not exist!" when there is no such company.
[[nodiscard]] platform::Result<bool> CheckCompanyIsExpired(Executor& db, const std::string& company_id,
                                                           int64_t now = NowUnix());

}  // namespace transfer::models
