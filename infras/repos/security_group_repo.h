// Security groups (security_group), their rules (security_group_detail,
// tied by sg_id) and their members (user.sg_id) in [db_zerin]. A group
// read by id is cached under "sg-<sg_id>", without its rules; changes of a
// group drop that copy after their commit.
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class SecurityGroupRepo final : public domain::repos::ISecurityGroupRepo {
 public:
  // REQUIRES: db outlives the repository.
  explicit SecurityGroupRepo(platform::db::Db& db) : db_(db) {}

  // Moves the users into the group (out of any other).
  domain::repos::Status AddMembers(const std::string& group_id, const std::vector<std::string>& user_ids) override;
  // The group and its rules, in one transaction.
  domain::repos::Status Create(const domain::models::SecurityGroup& group) override;
  // The group, its rules and its memberships, in one transaction.
  domain::repos::Status Delete(const std::string& group_id) override;
  // Takes the listed users out of this group; users of another group keep
  // theirs.
  domain::repos::Status DeleteMembers(const std::string& group_id, const std::vector<std::string>& user_ids) override;
  // With the query's expansions, each group's rules (a failing read fails
  // the list) and company (left empty when it cannot be read).
  domain::repos::List<domain::models::SecurityGroup> Find(const domain::repos::SecurityGroupQuery* q) override;
  domain::repos::Result<domain::models::SecurityGroup> GetByID(const std::string& group_id, bool with_details) override;
  // Users of the group, blacklisted ones included.
  domain::repos::List<domain::models::User> GetMembers(const std::string& group_id,
                                                       const domain::repos::BaseQuery* q) override;
  // The group's name, description and company; with_details merges the
  // rules by id: a current rule that is given changes (text, description
  // or type), one not given goes, a given one with id 0 is added. One
  // transaction.
  domain::repos::Status Save(const domain::models::SecurityGroup& group, bool with_details) override;

 private:
  platform::db::Db& db_;
};

}  // namespace infras::repos
