// UserRepo.
#include "infras/repos/user_repo.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/record_cache.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::List;
using domain::repos::Result;
using domain::repos::Status;

namespace {

// Every user statement of the lists: blacklisted users left out. The
// blacklist has no index on user_id; as a subquery the server reads it
// once into a keyed temporary table, where a join would scan it once per
// user (6 times slower over 10,000 users).
ListStatement notBlacklisted() {
  ListStatement st(m::UserTable().schema());
  // NOT IN gives NULL instead of true once the subquery holds a NULL, so without the inner IS NOT
  // NULL a single blacklist row without a user would empty every list.
  st.Where(
      "`user`.`user_id` NOT IN (SELECT `yw_black_list`.`user_id` FROM `yw_black_list`"
      " WHERE `yw_black_list`.`user_id` IS NOT NULL)");
  return st;
}

// Shared by the single reads; blacklisted users are found too. column becomes part of the SQL text
// and must be a constant of this code, while value is bound to the placeholder.
Result<m::User> firstWhere(platform::db::Db& db, const char* column, const std::string& value) {
  ListStatement st(m::UserTable().schema());
  st.Where(std::string("`user`.`") + column + "` = ?", {value});
  return ReadFirst(db, m::UserTable(), st);
}

}  // namespace

Status UserRepo::EditPassword(const std::string& user_id, const std::string& password) {
  return manager_.EditPassword(user_id, password).status();
}

List<m::User> UserRepo::Find(const domain::repos::UserQuery* q) {
  ListStatement st = notBlacklisted();
  // Without a query there is no filter and no page, but the blacklist condition still holds.
  if (q == nullptr) return ListRows(db_, m::UserTable(), st);
  st.Like({"`user`.`user_name`", "`user`.`user_id`", "`user`.`account`", "`user`.`company`"}, q->filter);
  if (!q->company_id.empty()) st.Where("`user`.`company_id` = ?", {q->company_id});
  if (!q->workspace_id.empty()) {
    st.Join("INNER JOIN `project_user` ON `project_user`.`user_id` = `user`.`user_id`")
        .Where("`project_user`.`project_id` = ?", {q->workspace_id});
  }
  if (q->with_create_workspace) st.Where("`user`.`company_role` > 0");
  st.NameColumn("`user`.`user_name`").Apply(*q);
  return ListPage(db_, m::UserTable(), st);
}

Result<std::map<std::string, m::User>> UserRepo::FindByIDs(const std::vector<std::string>& user_ids) {
  std::map<std::string, m::User> out;
  if (user_ids.empty()) return out;
  std::string key;
  // The order counts: "a", "b" gives ",a,b" and "b", "a" gives ",b,a", two cache entries for the
  // same users.
  for (const auto& id : user_ids) key += "," + id;
  auto users = CachedListRead<m::User>(key, [&]() -> Result<std::vector<m::User>> {
    ListStatement st(m::UserTable().schema());
    // One mark per id, bound in the same order. The early return above keeps the list from being
    // empty, as MySQL accepts no empty IN list.
    st.Where("`user`.`user_id` IN (" + Marks(user_ids.size()) + ")", TextValues(user_ids));
    return ReadRows(db_, m::UserTable(), st.SelectSql(), st.values());
  });
  if (!users.ok()) return users.status();
  for (auto& u : *users) {
    // The id is copied out before the user is moved into the map. An id that matches no row has no
    // entry in the result, so callers must look it up before use.
    std::string id = u.id;
    out.emplace(std::move(id), std::move(u));
  }
  return out;
}

Result<m::User> UserRepo::GetByAccount(const std::string& account) { return firstWhere(db_, "account", account); }

Result<m::User> UserRepo::GetByEmail(const std::string& email) { return firstWhere(db_, "email", email); }

Result<m::User> UserRepo::GetByID(const std::string& id) {
  auto u = firstWhere(db_, "user_id", id);
  if (!u.ok()) return u;
  // A second statement sets the flag. If it fails the whole read fails, so a user is not handed
  // out with an unchecked flag.
  auto n = ReadNumber(db_, "SELECT COUNT(*) FROM `yw_black_list` WHERE `user_id` = ?", {id});
  if (!n.ok()) return n.status();
  u->is_in_blacklist = *n > 0;
  return u;
}

Result<int64_t> UserRepo::GetOnline(const std::string& user_id) {
  auto n = ReadNumber(db_, "SELECT COUNT(*) FROM `user_login` WHERE `user_id` = ? AND `state` = 1", {user_id});
  if (!n.ok()) return n.status();
  // Several signed-in rows collapse to 1: counts of 0, 1 and 3 answer 0, 1 and 1.
  return int64_t{*n > 0 ? 1 : 0};
}

}  // namespace infras::repos
