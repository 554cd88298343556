// SecurityGroupRepo.
#include "infras/repos/security_group_repo.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/record_cache.h"
#include "infras/repos/transaction.h"
#include "osvik/utils/log/log.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::List;
using domain::repos::Result;
using domain::repos::Status;
using platform::db::Executor;
using platform::db::Value;

namespace {

// Stores security groups, their rules and the users' membership, which is a single `sg_id` column
// on the user row. Changes that touch several tables run in one transaction, and Delete and Save
// drop the group's cached copy once it has succeeded. Reads by id go through that cache for the
// group row, while rules are fetched separately by rulesOf, which works on the plain connection
// and inside a transaction alike.
std::string groupKey(const std::string& sg_id) { return CacheKey("sg", sg_id); }

Result<std::vector<m::SecurityGroupDetail>> rulesOf(Executor& ex, const std::string& sg_id) {
  ListStatement st(m::SecurityGroupDetailTable().schema());
  st.KeyOrder().Where("`security_group_detail`.`sg_id` = ?", {sg_id});
  return ReadRows(ex, m::SecurityGroupDetailTable(), st.SelectSql(), st.values());
}

// The rule's own id is not written, so the database assigns one; the group comes from sg_id,
// whatever the rule itself says.
Status insertRule(Executor& ex, const std::string& sg_id, const m::SecurityGroupDetail& rule) {
  return ex
      .Exec("INSERT INTO `security_group_detail` (`sg_id`, `sg_detail`, `type`, `description`) VALUES (?, ?, ?, ?)",
            sg_id, rule.sg_detail, rule.type, rule.description)
      .status();
}

// "UPDATE `user` SET `sg_id` = ? WHERE `user_id` IN (...)" plus `extra`.
Status setGroupOf(platform::db::Db& db, const std::string& sg_id, const std::vector<std::string>& user_ids,
                  const std::string& extra, std::vector<Value> extra_values) {
  // No users means nothing to change, and `IN ()` would not be valid SQL.
  if (user_ids.empty()) return Status::Ok();
  // The values must follow the marks: new group, user ids, then those of extra. Removing u1 and u2
  // from g1 binds "", "u1", "u2", "g1".
  std::vector<Value> values{sg_id};
  for (const auto& id : user_ids) values.emplace_back(id);
  for (auto& v : extra_values) values.push_back(std::move(v));
  return db.ExecV("UPDATE `user` SET `sg_id` = ? WHERE `user_id` IN (" + Marks(user_ids.size()) + ")" + extra, values)
      .status();
}

}  // namespace

Status SecurityGroupRepo::AddMembers(const std::string& group_id, const std::vector<std::string>& user_ids) {
  // A user has one group, so adding overwrites an earlier membership. Ids that match no user are
  // passed over without an error.
  return setGroupOf(db_, group_id, user_ids, "", {});
}

Status SecurityGroupRepo::Create(const m::SecurityGroup& group) {
  // The group and its rules are written together, so a failing rule fails the whole creation. No
  // cached copy needs dropping, since a lookup that found nothing stores none.
  return RunInTransaction(db_, [&](platform::db::Tx& tx) -> Status {
    auto r = tx.Exec("INSERT INTO `security_group` (`sg_id`, `name`, `description`, `company_id`) VALUES (?, ?, ?, ?)",
                     group.sg_id, group.name, group.description, group.company_id);
    if (!r.ok()) return r.status();
    for (const auto& rule : group.details) {
      if (auto s = insertRule(tx, group.sg_id, rule); !s.ok()) return s;
    }
    return Status::Ok();
  });
}

Status SecurityGroupRepo::Delete(const std::string& group_id) {
  auto s = RunInTransaction(db_, [&](platform::db::Tx& tx) -> Status {
    if (auto r = tx.Exec("DELETE FROM `security_group` WHERE `sg_id` = ?", group_id); !r.ok()) return r.status();
    if (auto r = tx.Exec("DELETE FROM `security_group_detail` WHERE `sg_id` = ?", group_id); !r.ok()) {
      return r.status();
    }
    // Members are released in the same transaction, so that no user is left pointing at a deleted
    // group.
    return tx.Exec("UPDATE `user` SET `sg_id` = '' WHERE `sg_id` = ?", group_id).status();
  });
  // Dropping the copy before the commit would let a concurrent read store the old row again, to be
  // answered until it expires.
  if (s.ok()) DropCached(groupKey(group_id));
  return s;
}

Status SecurityGroupRepo::DeleteMembers(const std::string& group_id, const std::vector<std::string>& user_ids) {
  // The extra condition leaves alone users who are listed but belong to another group by now.
  return setGroupOf(db_, "", user_ids, " AND `sg_id` = ?", {group_id});
}

List<m::SecurityGroup> SecurityGroupRepo::Find(const domain::repos::SecurityGroupQuery* q) {
  if (q == nullptr) return ListAll(db_, m::SecurityGroupTable());
  ListStatement st(m::SecurityGroupTable().schema());
  if (!q->company_id.empty()) st.Where("`security_group`.`company_id` = ?", {q->company_id});
  st.Like({"`security_group`.`name`"}, q->filter).NameColumn("`security_group`.`name`").Apply(*q);
  auto page = ListPage(db_, m::SecurityGroupTable(), st);
  if (!page.ok()) return page;
  // Each option costs one more query per group: a page of 50 groups with rules and companies takes
  // 100 on top of the list itself.
  for (auto& g : page->rows) {
    if (q->with_detail) {
      auto rules = rulesOf(db_, g.sg_id);
      if (!rules.ok()) return rules.status();
      g.details = std::move(rules).value();
    }
    if (q->with_company) {
      ListStatement cs(m::CompanyTable().schema());
      cs.Where("`company`.`id` = ?", {g.company_id});
      // A company that cannot be read leaves the group without one and the list goes on, whereas a
      // failed read of rules fails the whole call.
      if (auto c = ReadFirst(db_, m::CompanyTable(), cs); c.ok()) g.company = std::move(c).value();
    }
  }
  return page;
}

Result<m::SecurityGroup> SecurityGroupRepo::GetByID(const std::string& group_id, bool with_details) {
  auto g = CachedRead<m::SecurityGroup>(groupKey(group_id), [&]() -> Result<m::SecurityGroup> {
    ListStatement st(m::SecurityGroupTable().schema());
    st.Where("`security_group`.`sg_id` = ?", {group_id});
    auto row = ReadFirst(db_, m::SecurityGroupTable(), st);
    // A missing group is an ordinary answer and is not logged; other failures are.
    if (!row.ok() && !domain::repos::IsNotFound(row.status())) {
      OSVIK_ERRORF("security group %s: %s\n", group_id, row.status().ToString());
    }
    return row;
  });
  if (!g.ok() || !with_details) return g;
  // Rules are read from the database even when the group came from the cache, so rule changes show
  // at once. They are attached after CachedRead has stored its copy and so do not enter it.
  auto rules = rulesOf(db_, group_id);
  if (!rules.ok()) return rules.status();
  g->details = std::move(rules).value();
  return g;
}

List<m::User> SecurityGroupRepo::GetMembers(const std::string& group_id, const domain::repos::BaseQuery* q) {
  ListStatement st(m::UserTable().schema());
  st.Where("`user`.`sg_id` = ?", {group_id});
  if (q == nullptr) return ListRows(db_, m::UserTable(), st);
  st.NameColumn("`user`.`user_name`").Apply(*q);
  auto page = ListPage(db_, m::UserTable(), st);
  // When the page reports a total of 0 although it has rows, their number stands in: 3 rows give
  // 3. An empty page stays at 0.
  if (page.ok() && page->total == 0) page->total = static_cast<int64_t>(page->rows.size());
  return page;
}

Status SecurityGroupRepo::Save(const m::SecurityGroup& group, bool with_details) {
  auto s = RunInTransaction(db_, [&](platform::db::Tx& tx) -> Status {
    auto r = tx.Exec("UPDATE `security_group` SET `name` = ?, `description` = ?, `company_id` = ? WHERE `sg_id` = ?",
                     group.name, group.description, group.company_id, group.sg_id);
    if (!r.ok()) return r.status();
    // Without with_details the stored rules stay as they are, whatever group.details holds.
    if (!with_details) return Status::Ok();
    auto current = rulesOf(tx, group.sg_id);
    if (!current.ok()) return current.status();
    // Stored rules are matched to the given ones by id. With 1, 2 and 3 stored, and 1 unchanged, 2
    // edited and a new rule of id 0 given, 1 is skipped, 2 updated, 3 deleted and the new one
    // inserted by the loop below.
    for (const auto& have : *current) {
      const m::SecurityGroupDetail* given = nullptr;
      for (const auto& d : group.details) {
        // The search does not stop at a match, so of several given rules with the same id the last
        // one counts.
        if (d.id == have.id) given = &d;
      }
      // An empty list of details therefore deletes every rule of the group.
      if (given == nullptr) {
        if (auto d = tx.Exec("DELETE FROM `security_group_detail` WHERE `id` = ?", have.id); !d.ok()) {
          return d.status();
        }
        continue;
      }
      if (given->sg_detail == have.sg_detail && given->description == have.description && given->type == have.type) {
        continue;
      }
      auto u =
          tx.Exec("UPDATE `security_group_detail` SET `sg_detail` = ?, `description` = ?, `type` = ? WHERE `id` = ?",
                  given->sg_detail, given->description, given->type, have.id);
      if (!u.ok()) return u.status();
    }
    for (const auto& d : group.details) {
      // Only id 0 marks a new rule. A nonzero id that matches no stored rule of this group is
      // neither updated above nor inserted here.
      if (d.id != 0) continue;
      if (auto st = insertRule(tx, group.sg_id, d); !st.ok()) return st;
    }
    return Status::Ok();
  });
  if (s.ok()) DropCached(groupKey(group.sg_id));
  return s;
}

}  // namespace infras::repos
