// Scope queries on the product database.
#include "abacus/models/scope.h"

#include "mirel/utils/db/mysql.h"

namespace abacus::models {

// Answers two access questions, whether a user may see a project and which company a user belongs
// to, with one query each; the rows found, or their lack, give the answer, and a failed query
// comes back as its status.
platform::Result<bool> MaySeeProject(platform::db::Db& user_db, const std::string& user_id,
                                     const std::string& project_id) {
  if (user_id.empty() || project_id.empty()) return false;
  // The test company_id <> '' keeps an administrator without a company from matching projects that
  // have none either.
  auto rows =
      mirel::db::DoQuery(user_db,
                         "select 1 from project p where p.id = ? and (p.creater = ? "
                         "or exists (select 1 from project_user pu where pu.project_id = p.id and pu.user_id = ?) "
                         "or exists (select 1 from user u where u.user_id = ? and u.company_id = p.company_id "
                         "and u.company_id <> '' and u.company_role in (2, 3)))",
                         project_id, user_id, user_id, user_id);
  if (!rows.ok()) return rows.status();
  return !rows->empty();
}

platform::Result<std::string> CompanyOf(platform::db::Db& user_db, const std::string& user_id) {
  if (user_id.empty()) return std::string();
  auto rows = mirel::db::DoQuery(user_db, "select company_id from user where user_id = ?", user_id);
  if (!rows.ok()) return rows.status();
  // No row means an unknown user, which is answered as "" and not as an error.
  if (rows->empty() || rows->front().empty()) return std::string();
  return rows->front()[0];
}

}  // namespace abacus::models
