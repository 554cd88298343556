// Raw-SQL reads of company quotas and expiry.
#include "transfer/models/company.h"

namespace transfer::models {
namespace {

// Rows of (id, size) into records of type Q.
template <class Q>
platform::Result<std::vector<Q>> idSizeRows(platform::Result<platform::db::Rows> rows) {
  if (!rows.ok()) return rows.status();
  std::vector<Q> out;
  for (auto row : *rows) {
    Q q;
    q.id = row.String("id").value_or("");
    // The exact integer is tried first because a double holds whole numbers exactly only up to
    // 2^53: 9007199254740993 would come back as 9007199254740992.
    if (auto exact = row.Uint64("size")) {
      q.size = *exact;
    } else if (auto d = row.Double("size"); d && *d > 0) {
      // Drops any fraction. NULL, zero and negative values don't get here and leave q.size as Q
      // sets it; casting a negative double to an unsigned type is undefined.
      q.size = static_cast<uint64_t>(*d);
    }
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

// The inner join gives no row for an unknown project or one without a matching company, so the
// result is then an empty vector, not an error.
platform::Result<std::vector<CompanyStorageQuota>> GetCompanyStorageQuota(Executor& db, const std::string& project_id) {
  return idSizeRows<CompanyStorageQuota>(
      db.Query("SELECT `company`.`id` AS `id`, `company`.`storage_quota` AS `size` FROM `company`"
               " INNER JOIN `project` ON `project`.`company_id` = `company`.`id` WHERE `project`.`id` = ?",
               project_id));
}

// With GROUP BY, a company without undeleted packages gives no row at all, so callers must read an
// empty vector as nothing used.
platform::Result<std::vector<CompanyUsedQuota>> GetCompanyUsedQuota(Executor& db, const std::string& company_id) {
  return idSizeRows<CompanyUsedQuota>(
      db.Query("SELECT `project`.`company_id` AS `id`, SUM(`package`.`size`) AS `size` FROM `package`"
               " INNER JOIN `project` ON `package`.`project_id` = `project`.`id`"
               " WHERE `project`.`company_id` = ? AND `package`.`is_deleted` = 0"
               " GROUP BY `project`.`company_id`",
               company_id));
}

platform::Result<bool> CheckCompanyIsExpired(Executor& db, const std::string& company_id, int64_t now) {
  auto rows = db.Query("SELECT `expired_at` FROM `company` WHERE `id` = ?", company_id);
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return platform::Status(platform::Code::kNotFound, "Company(" + company_id + ") not exist!");
  std::optional<int64_t> expired_at = (*rows)[0].Time(size_t{0});
  if (!expired_at) return true;  // no end date recorded: treated as expired
  // Strictly less: with expired_at 1000 the company is still valid at now 1000 and expired at
  // 1001.
  return *expired_at < now;
}

}  // namespace transfer::models
