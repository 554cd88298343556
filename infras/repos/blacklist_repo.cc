// BlacklistRepo.
#include "infras/repos/blacklist_repo.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::Status;
using platform::db::Value;

// Stores only these three fields; operated_at and user_info are not written, and Find fills them
// on reading.
Status BlacklistRepo::BulkAdd(const m::Blacklist& entry) {
  return db_
      .Exec("INSERT INTO `yw_black_list` (`user_id`, `operate_at`, `operate_id`) VALUES (?, ?, ?)", entry.user_id,
            DateTimeValue(entry.operate_at), entry.operate_id)
      .status();
}

Status BlacklistRepo::BulkAdds(const std::vector<m::Blacklist>& entries) {
  for (const auto& e : entries) {
    // Each entry is its own statement with no transaction around the loop, so repeating the call
    // after a failure inserts the earlier entries again.
    if (auto s = BulkAdd(e); !s.ok()) return s;
  }
  return Status::Ok();
}

Status BlacklistRepo::BulkDelete(const std::vector<std::string>& user_ids) {
  // Without this return an empty list would produce "IN ()", which MySQL rejects as a syntax
  // error.
  if (user_ids.empty()) return Status::Ok();
  std::string marks;
  std::vector<Value> values;
  for (const auto& id : user_ids) {
    // Builds one placeholder per id, "?, ?, ?" for three, so the ids travel as bound values and
    // never become part of the SQL text.
    marks += marks.empty() ? "?" : ", ?";
    values.emplace_back(id);
  }
  return db_.ExecV("DELETE FROM `yw_black_list` WHERE `user_id` IN (" + marks + ")", values).status();
}

domain::repos::List<m::Blacklist> BlacklistRepo::Find(const domain::repos::BlacklistQuery* q) {
  if (q == nullptr) {
    auto all = ListAll(db_, m::BlacklistTable());
    if (all.ok()) {
      for (auto& e : all->rows) e.operated_at = e.operate_at;
    }
    return all;
  }
  ListStatement st(m::BlacklistTable().schema());
  // The inner join drops entries whose user no longer exists, and it supplies the columns that the
  // company condition and the filter below refer to.
  st.Join("INNER JOIN `user` ON `user`.`user_id` = `yw_black_list`.`user_id`").NameColumn("`user`.`user_name`");
  if (!q->company_id.empty()) st.Where("`user`.`company_id` = ?", {q->company_id});
  st.Like({"`user`.`user_id`", "`user`.`user_name`"}, q->filter).Apply(*q);
  auto page = ListPage(db_, m::BlacklistTable(), st);
  if (!page.ok()) return page;
  for (auto& e : page->rows) {
    platform::db::CallSite here;  // the record layer runs the statement
    auto u = m::UserTable().Get(db_, e.user_id);
    // One user that cannot be read fails the whole page.
    if (!u.ok()) return u.status();
    m::UserInfo info;
    // Fills only the User part of the record; the members UserInfo adds keep their defaults.
    static_cast<m::User&>(info) = std::move(u).value();
    e.user_info = std::move(info);
    e.operated_at = e.operate_at;
  }
  return page;
}

}  // namespace infras::repos
