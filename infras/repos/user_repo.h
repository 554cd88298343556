// Users (table "user" in [db_zerin], kept by the management service): lists
// without blacklisted users, single reads flagged when blacklisted, the
// sign-in state, and lists by id cached under the comma-joined ids.
#pragma once

#include "domain/repos/repositories.h"
#include "infras/rpc/manage_rpc.h"
#include "platform/db/db.h"

namespace infras::repos {

class UserRepo final : public domain::repos::IUserRepo {
 public:
  // REQUIRES: db and manager (the program's management-service client)
  // outlive the repository.
  UserRepo(platform::db::Db& db, const rpc::ManageRPC& manager) : db_(db), manager_(manager) {}

  // Forwarded to the management service.
  domain::repos::Status EditPassword(const std::string& user_id, const std::string& password) override;
  // Users with no blacklist entry.
  domain::repos::List<domain::models::User> Find(const domain::repos::UserQuery* q) override;
  // Blacklisted users included. Cached under "," + id for each id, in the
  // given order; an empty list answers an empty map.
  domain::repos::Result<std::map<std::string, domain::models::User>> FindByIDs(
      const std::vector<std::string>& user_ids) override;
  domain::repos::Result<domain::models::User> GetByAccount(const std::string& account) override;
  domain::repos::Result<domain::models::User> GetByEmail(const std::string& email) override;
  // is_in_blacklist set when the user has one blacklist entry or more.
  domain::repos::Result<domain::models::User> GetByID(const std::string& id) override;
  // 1 when the user has one signed-in row or more, else 0.
  domain::repos::Result<int64_t> GetOnline(const std::string& user_id) override;

 private:
  platform::db::Db& db_;
  const rpc::ManageRPC& manager_;
};

}  // namespace infras::repos
