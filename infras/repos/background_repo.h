// The platform administrators' accounts ([db_admin] auth_user) and the
// notification service's record of sent mails ([db_zerin]).
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class BackgroundRepo final : public domain::repos::IBackgroundAdminRepo {
 public:
  // REQUIRES: both outlive the repository.
  BackgroundRepo(platform::db::Db& admin_db, platform::db::Db& zerin_db) : admin_(admin_db), zerin_(zerin_db) {}

  // Sort keys are not applied; the query's company is not read.
  domain::repos::List<domain::models::AuthUser> Administrators(const domain::repos::Query* q) override;
  // Writes the record's (already hashed) password.
  domain::repos::Status AlterPassword(const domain::models::AuthUser& user) override;
  // An e-mail is taken when an administrator's or a platform user's e-mail
  // equals it byte for byte (the database's own comparison ignores case).
  domain::repos::Result<domain::repos::AccountMatch> CheckEmailIsExist(const std::string& email) override;
  // Administrators' names only.
  domain::repos::Result<domain::repos::AccountMatch> CheckNameIsExist(const std::string& name) override;
  // Inserts name, password, superuser flag, e-mail and join time (empty
  // first and last names, not staff, not active).
  std::pair<int64_t, domain::repos::Status> CreateAuthUser(const domain::models::AuthUser& user) override;
  // Deleting nothing is no error.
  domain::repos::Status DeleteAuthUser(const std::string& id) override;
  domain::repos::Result<domain::models::AuthUser> GetAuthUserById(const std::string& id) override;
  domain::repos::Result<domain::models::AuthUser> GetAuthUserByName(const std::string& name) override;
  // Sort keys are ascending columns; a key with a leading "-" is skipped.
  domain::repos::List<domain::models::NotificationRecord> GetNotificationRecord(const domain::repos::Query* q) override;
  // Writes the name and e-mail.
  domain::repos::Status UpdateAuthUser(const domain::models::AuthUser& user) override;
  domain::repos::Status UpdateAuthUserLoginTime(const domain::models::AuthUser& user) override;

 private:
  platform::db::Db& admin_;
  platform::db::Db& zerin_;
};

}  // namespace infras::repos
