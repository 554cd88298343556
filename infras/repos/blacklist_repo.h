// The users who may not sign in (table "yw_black_list").
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class BlacklistRepo final : public domain::repos::IBlacklistRepo {
 public:
  // REQUIRES: db ([db_zerin]) outlives the repository.
  explicit BlacklistRepo(platform::db::Db& db) : db_(db) {}

  domain::repos::Status BulkAdd(const domain::models::Blacklist& entry) override;
  // One by one in order, stopping at the first failure; the entries added
  // before it stay.
  domain::repos::Status BulkAdds(const std::vector<domain::models::Blacklist>& entries) override;
  domain::repos::Status BulkDelete(const std::vector<std::string>& user_ids) override;
  // With a query: entries of users matching the company and the filter (on
  // user id and name), each with its user; name keys sort by the user's
  // name. Without: every entry, no user details.
  domain::repos::List<domain::models::Blacklist> Find(const domain::repos::BlacklistQuery* q) override;

 private:
  platform::db::Db& db_;
};

}  // namespace infras::repos
