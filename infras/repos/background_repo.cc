// BackgroundRepo.
#include "infras/repos/background_repo.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::AccountMatch;
using domain::repos::Result;
using domain::repos::Status;

// A null query reads the whole table; otherwise only the page cut by limit and offset is read.
domain::repos::List<m::AuthUser> BackgroundRepo::Administrators(const domain::repos::Query* q) {
  if (q == nullptr) return ListAll(admin_, m::AuthUserTable());
  ListStatement st(m::AuthUserTable().schema());
  st.Page(q->limit, q->offset);
  return ListPage(admin_, m::AuthUserTable(), st);
}

// Matches the row by id and writes that one column, so a stale name or e-mail in the record cannot
// overwrite the stored one.
Status BackgroundRepo::AlterPassword(const m::AuthUser& user) {
  return admin_.Exec("UPDATE `auth_user` SET `password` = ? WHERE `id` = ?", user.password, user.id).status();
}

// Looks in the administrators' database first and asks the platform users' database only when no
// administrator has the address. The match carries the record found: an administrator in the
// second member, a user in the third, with the other left empty.
Result<AccountMatch> BackgroundRepo::CheckEmailIsExist(const std::string& email) {
  ListStatement admins(m::AuthUserTable().schema());
  admins.Where("`auth_user`.`email` = ?", {email});
  auto a = ReadFirst(admin_, m::AuthUserTable(), admins);
  if (a.ok() && a->email == email) return AccountMatch{true, *a, std::nullopt};
  // Not found means the address is free so far. Any other failure must be returned, or an
  // unreachable database would make a taken address look free.
  if (!a.ok() && !domain::repos::IsNotFound(a.status())) return a.status();
  ListStatement users(m::UserTable().schema());
  users.Where("`user`.`email` = ?", {email});
  auto u = ReadFirst(zerin_, m::UserTable(), users);
  if (u.ok() && u->email == email) return AccountMatch{true, std::nullopt, *u};
  if (!u.ok() && !domain::repos::IsNotFound(u.status())) return u.status();
  return AccountMatch{};
}

Result<AccountMatch> BackgroundRepo::CheckNameIsExist(const std::string& name) {
  ListStatement admins(m::AuthUserTable().schema());
  admins.Where("`auth_user`.`username` = ?", {name});
  auto a = ReadFirst(admin_, m::AuthUserTable(), admins);
  if (a.ok() && a->user_name == name) return AccountMatch{true, *a, std::nullopt};
  if (!a.ok() && !domain::repos::IsNotFound(a.status())) return a.status();
  return AccountMatch{};
}

// The five placeholders take the values in column order, so a new column needs its value at the
// same position in both lists.
std::pair<int64_t, Status> BackgroundRepo::CreateAuthUser(const m::AuthUser& user) {
  // The id the insert assigned: a lookup by name and e-mail would answer
  // an older row when the pair was already taken.
  auto r = admin_.Exec(
      "INSERT INTO `auth_user` (`username`, `password`, `is_superuser`, `email`, `date_joined`, `first_name`, "
      "`last_name`, `is_staff`, `is_active`) VALUES (?, ?, ?, ?, ?, '', '', 0, 0)",
      user.user_name, user.password, user.is_superuser, user.email, DateTimeValue(user.date_joined));
  // An id of -1 goes with a failed insert; the status says why.
  if (!r.ok()) return {-1, r.status()};
  return {r->last_insert_id, Status::Ok()};
}

Status BackgroundRepo::DeleteAuthUser(const std::string& id) {
  return admin_.Exec("DELETE FROM `auth_user` WHERE `id` = ?", id).status();
}

Result<m::AuthUser> BackgroundRepo::GetAuthUserById(const std::string& id) {
  ListStatement st(m::AuthUserTable().schema());
  st.Where("`auth_user`.`id` = ?", {id});
  return ReadFirst(admin_, m::AuthUserTable(), st);
}

// Unlike CheckNameIsExist, this does not compare the name again after the read, so the database's
// comparison decides what matches. A caller that needs byte equality must check user_name itself.
Result<m::AuthUser> BackgroundRepo::GetAuthUserByName(const std::string& name) {
  ListStatement st(m::AuthUserTable().schema());
  st.Where("`auth_user`.`username` = ?", {name});
  return ReadFirst(admin_, m::AuthUserTable(), st);
}

domain::repos::List<m::NotificationRecord> BackgroundRepo::GetNotificationRecord(const domain::repos::Query* q) {
  if (q == nullptr) return ListAll(zerin_, m::NotificationRecordTable());
  // The handler hands over checked keys: a column, "-" before it for
  // descending (newest first is what the console asks for).
  ListStatement st(m::NotificationRecordTable().schema());
  st.OrderBy(q->orders).Page(q->limit, q->offset);
  return ListPage(zerin_, m::NotificationRecordTable(), st);
}

// Leaves the password and login time alone; AlterPassword and UpdateAuthUserLoginTime write those.
Status BackgroundRepo::UpdateAuthUser(const m::AuthUser& user) {
  return admin_
      .Exec("UPDATE `auth_user` SET `username` = ?, `email` = ? WHERE `id` = ?", user.user_name, user.email, user.id)
      .status();
}

Status BackgroundRepo::UpdateAuthUserLoginTime(const m::AuthUser& user) {
  return admin_.Exec("UPDATE `auth_user` SET `last_login` = ? WHERE `id` = ?", DateTimeValue(user.last_login), user.id)
      .status();
}

}  // namespace infras::repos
