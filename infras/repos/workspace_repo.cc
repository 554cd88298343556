// WorkspaceRepo.
#include "infras/repos/workspace_repo.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/record_cache.h"
#include "osvik/utils/log/log.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::List;
using domain::repos::Result;
using domain::repos::Status;

namespace {

// The columns FindMembers reads, in this order.
constexpr const char* kMemberColumns =
    "`project_user`.`id`, `project_user`.`user_id`, `project_user`.`project_id`, `project_user`.`role_id`, "
    "`project_user`.`settings_id`, `project_user`.`create_at`, `user`.`user_id`, `user`.`user_name`, "
    "`user`.`language`, `user`.`time_zone`, `user`.`email`, `user`.`mobile_phone`, `user`.`pic_url`, "
    "`user`.`account`, `user`.`company_role`, `user`.`sg_id`, `user`.`company_id`, `user`.`company`, "
    "`user`.`create_at`, `user`.`update_at`, `bl`.`user_id`";

// Counts per workspace, 0 for a workspace without rows; joined only for
// the sort keys that need them.
constexpr const char* kMembersJoin =
    "LEFT JOIN (SELECT `project_id`, COUNT(*) AS `members_num` FROM `project_user` GROUP BY `project_id`) AS `pu` "
    "ON `pu`.`project_id` = `project`.`id`";
// Grouping first gives one row per project, so the join does not multiply workspaces. Deleted
// packages count here, whereas the figures of GetStat leave them out.
constexpr const char* kPackagesJoin =
    "LEFT JOIN (SELECT `project_id`, COUNT(*) AS `packages_num` FROM `package` GROUP BY `project_id`) AS `pkg` "
    "ON `pkg`.`project_id` = `project`.`id`";

// True when a sort key names the column without a table prefix. Keys that ParseSortKey rejects are
// passed over, and a prefixed key does not match, so neither brings in a count join.
bool anyKeyIs(const std::vector<std::string>& keys, const std::string& column) {
  for (const auto& k : keys) {
    auto parsed = ParseSortKey(k);
    if (parsed && parsed->table.empty() && parsed->column == column) return true;
  }
  return false;
}

// A number column; NULL or malformed: 0.
int64_t decimal(const platform::db::Row& r, size_t col) { return r.Int64(col).value_or(0); }

// Reads by position, so the indexes must follow kMemberColumns exactly: 0 to 5 come from the
// membership, 6 to 19 from the user and 20 from the blacklist join. A column inserted in the
// middle shifts every index after it.
m::UserWorkspace workspaceMemberOf(const platform::db::Row& r) {
  m::UserWorkspace w;
  auto text = [&](size_t i) { return r.String(i).value_or(""); };
  w.user_id = text(1);
  w.workspace_id = text(2);
  w.join_at = r.Time(5).value_or(0);
  m::User u;
  u.id = text(6);
  u.user_name = text(7);
  u.language = text(8);
  u.time_zone = decimal(r, 9);
  u.email = text(10);
  u.phone_number = text(11);
  u.pic_url = text(12);
  u.account = text(13);
  u.company_role = decimal(r, 14);
  u.security_group_id = text(15);
  u.company_id = text(16);
  u.company = text(17);
  u.create_at = r.Time(18).value_or(0);
  u.update_at = r.Time(19).value_or(0);
  // The blacklist is left-joined, so its user_id is NULL exactly when no entry matched.
  u.is_in_blacklist = !r.IsNull(20);
  w.user = std::move(u);
  // Only the settings id and the role are known from this row; FindMembers hands both to addExtras
  // for the rest.
  m::WorkspaceMemberPermission p;
  p.id = text(4);
  p.role = decimal(r, 3);
  w.permission = p;
  return w;
}

// table and column are spliced into the statement and must be constants, as in settingOf;
// settings_id is bound. A NULL text becomes an empty string and keeps its place in the list.
Result<std::vector<std::string>> textsOf(platform::db::Db& db, const char* table, const char* column,
                                         const std::string& settings_id) {
  auto rows = db.Query(
      std::string("SELECT `") + column + "` FROM `" + table + "` WHERE `settings_id` = ? ORDER BY `id`", settings_id);
  if (!rows.ok()) return rows.status();
  std::vector<std::string> out;
  for (auto row : *rows) out.push_back(row.String(size_t{0}).value_or(""));
  return out;
}

// The three notification lists of a settings row.
Result<m::WorkspaceMemberSetting> settingOf(platform::db::Db& db, const std::string& settings_id) {
  m::WorkspaceMemberSetting setting;
  struct List {
    const char* table;
    const char* column;
    std::vector<std::string>* out;
  };
  // Each entry points into the local setting, so the loop fills its lists in place. The first
  // failing read ends the loop, and lists already filled are dropped with it: callers get all
  // three or an error.
  for (const auto& l : {List{"project_setting_pkg_events", "code", &setting.sub_pkg_events},
                        List{"project_setting_pub_methods", "code", &setting.pub_methods},
                        List{"project_default_notification", "mail", &setting.emails}}) {
    auto texts = textsOf(db, l.table, l.column, settings_id);
    if (!texts.ok()) return texts.status();
    *l.out = std::move(texts).value();
  }
  return setting;
}

}  // namespace

// Does not report failure to its caller. When the permission cannot be read, the member still gets
// a default permission carrying the given role, so the permission is present after the call.
void WorkspaceRepo::addExtras(const std::string& settings_id, int64_t role, m::UserWorkspace* member) {
  m::WorkspaceMemberPermission p;
  ListStatement st(m::WorkspaceMemberPermissionTable().schema());
  st.Where("`project_setting`.`id` = ?", {settings_id});
  if (auto row = ReadFirst(db_, m::WorkspaceMemberPermissionTable(), st); row.ok()) {
    p = std::move(row).value();
  } else {
    OSVIK_ERRORF("permission %s: %s\n", settings_id, row.status().ToString());
  }
  // Set after the read, because the assignment above replaces the whole of p. The role belongs to
  // the membership row, not to the settings row.
  p.role = role;
  member->permission = p;
  auto setting = settingOf(db_, settings_id);
  if (setting.ok()) {
    member->setting = std::move(setting).value();
  } else {
    OSVIK_ERRORF("settings %s: %s\n", settings_id, setting.status().ToString());
    member->setting = m::WorkspaceMemberSetting{};
  }
}

// An empty workspace_id asks about jobs in all workspaces and needs no join. Otherwise the
// workspace is matched through the project_id of the job's package. Deleted jobs are left out
// either way.
Result<bool> WorkspaceRepo::CheckUserExistTransferTask(const std::string& user_id, const std::string& workspace_id) {
  // State 3 is in progress too, with parts finished.
  auto n = workspace_id.empty()
               ? ReadNumber(db_,
                            "SELECT COUNT(*) FROM `package_job` WHERE `user_id` = ? AND `is_deleted` = 0 AND "
                            "`state` IN (1, 3)",
                            {user_id})
               : ReadNumber(db_,
                            "SELECT COUNT(*) FROM `package_job` INNER JOIN `package` ON `package`.`id` = "
                            "`package_job`.`package_id` WHERE `package_job`.`user_id` = ? AND `package`.`project_id` "
                            "= ? AND `package_job`.`is_deleted` = 0 AND `package_job`.`state` IN (1, 3)",
                            {user_id, workspace_id});
  if (!n.ok()) return n.status();
  return *n > 0;
}

List<m::Workspace> WorkspaceRepo::Find(const domain::repos::WorkspaceQuery* q) {
  // Without a query the whole table is listed, unfiltered and unpaged.
  if (q == nullptr) return ListAll(db_, m::WorkspaceTable());
  ListStatement st(m::WorkspaceTable().schema());
  // The filter also searches the company's name, hence the join; LEFT keeps workspaces whose
  // company row is absent.
  st.Join("LEFT JOIN `company` ON `project`.`company_id` = `company`.`id`")
      .Like({"`project`.`id`", "`project`.`name`", "`company`.`name`"}, q->filter);
  if (!q->company_id.empty()) st.Where("`project`.`company_id` = ?", {q->company_id});
  // The join and its key mapping go together: the mapped expression names `pu`, which exists only
  // with the join. IFNULL makes a workspace without members sort as 0 and not as NULL.
  if (anyKeyIs(q->orders, "members_num")) {
    st.Join(kMembersJoin).MapKey("members_num", "IFNULL(`pu`.`members_num`, 0)");
  }
  if (anyKeyIs(q->orders, "packages_num")) {
    st.Join(kPackagesJoin).MapKey("packages_num", "IFNULL(`pkg`.`packages_num`, 0)");
  }
  st.NameColumn("`project`.`name`").Apply(*q);
  return ListPage(db_, m::WorkspaceTable(), st);
}

List<m::UserWorkspace> WorkspaceRepo::FindByUser(const std::string& user_id,
                                                 const domain::repos::UserWorkspaceQuery* q) {
  ListStatement st(m::ProjectUserTable().schema());
  st.Where("`project_user`.`user_id` = ?", {user_id});
  // -1 means not counted. Only a call with a query runs the count statement; otherwise the number
  // of rows read serves as the total.
  int64_t total = -1;
  if (q != nullptr) {
    // Needed by the company condition, the filter and the sort by name. LEFT keeps a membership
    // whose project row is gone, as long as no company or filter condition rules it out.
    st.Join("LEFT JOIN `project` ON `project`.`id` = `project_user`.`project_id`");
    // Role 0 is the owner. A query without a type adds no condition and gets both kinds.
    if (q->type) st.Where(*q->type == 0 ? "`project_user`.`role_id` = 0" : "`project_user`.`role_id` <> 0");
    if (!q->company_id.empty()) st.Where("`project`.`company_id` = ?", {q->company_id});
    st.Like({"`project`.`id`", "`project`.`name`"}, q->filter).NameColumn("`project`.`name`").Apply(*q);
    auto count = ReadNumber(db_, st.CountSql(), st.values());
    if (!count.ok()) return count.status();
    total = *count;
  }
  auto rows = ReadRows(db_, m::ProjectUserTable(), st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  domain::repos::ListResult<m::UserWorkspace> out;
  // Taken before the loop below, so it includes memberships that the loop skips: three memberships
  // with one unreadable workspace give a total of 3 and two rows. With a page of 20 out of 45
  // matches it is 45.
  out.total = total > 0 ? total : static_cast<int64_t>(rows->size());
  for (const auto& pu : *rows) {
    m::UserWorkspace member;
    member.user_id = pu.user_id;
    member.workspace_id = pu.project_id;
    member.join_at = pu.create_at;
    ListStatement ws(m::WorkspaceTable().schema());
    ws.Where("`project`.`id` = ?", {pu.project_id});
    // One read per membership, and with_extra adds four more: the permission and three
    // notification lists. A page of 20 memberships with extras therefore costs 100 reads besides
    // the count and the list itself.
    auto w = ReadFirst(db_, m::WorkspaceTable(), ws);
    if (!w.ok()) {
      OSVIK_ERRORF("workspace %s of membership %s: %s\n", pu.project_id, pu.id, w.status().ToString());
      continue;
    }
    member.workspace = std::move(w).value();
    if (q != nullptr && q->with_extra) addExtras(pu.setting_id, pu.role_id, &member);
    out.rows.push_back(std::move(member));
  }
  return out;
}

List<m::UserWorkspace> WorkspaceRepo::FindMembers(const std::string& workspace_id,
                                                  const domain::repos::WorkspaceMembersQuery* q) {
  ListStatement st(m::ProjectUserTable().schema());
  // The explicit column list replaces the table's own because workspaceMemberOf needs membership,
  // user and blacklist data in one row. The inner join on `user` drops memberships that have no
  // user row.
  st.Select(kMemberColumns)
      .Join("INNER JOIN `user` ON `user`.`user_id` = `project_user`.`user_id`")
      // One row per member however often it is blacklisted.
      .Join("LEFT JOIN (SELECT DISTINCT `user_id` FROM `yw_black_list`) AS `bl` ON `user`.`user_id` = `bl`.`user_id`")
      .Where("`project_user`.`project_id` = ?", {workspace_id})
      .Term("`project_user`.`role_id`");  // owner, administrators, members
  int64_t total = -1;
  if (q != nullptr) {
    st.Like({"`user`.`user_id`", "`user`.`user_name`"}, q->filter).NameColumn("`user`.`user_name`");
    for (const auto& key : q->orders) {
      auto k = ParseSortKey(key);
      // Both joined tables have a create_at column. Such a key is tied to the membership's column,
      // so it sorts by the time of joining and not by the age of the user record. A "create_at"
      // key marked descending becomes "`project_user`.`create_at` DESC".
      if (k && k->column.find("name") == std::string::npos && k->column.find("create_at") != std::string::npos) {
        st.Term(std::string("`project_user`.`create_at`") + (k->desc ? " DESC" : ""));
      } else {
        // Other keys, unparsable ones included, go on one at a time, which keeps the caller's
        // order of keys between these and the terms above.
        st.OrderBy({key});
      }
    }
    // The page is set here by itself, since the sort keys have already been added one by one.
    st.Page(q->limit, q->offset);
    auto count = ReadNumber(db_, st.CountSql(), st.values());
    if (!count.ok()) return count.status();
    total = *count;
  }
  // Runs the statement directly, not through a table's mapping as FindByUser does, because the
  // rows mix columns of several tables and are decoded by position.
  auto rows = db_.QueryV(st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  domain::repos::ListResult<m::UserWorkspace> out;
  for (auto row : *rows) out.rows.push_back(workspaceMemberOf(row));
  for (auto& member : out.rows) addExtras(member.permission->id, member.permission->role, &member);
  // The total counts all matches, not the page: 45 members read 20 at a time give 45. Without a
  // query it is the number of rows read.
  out.total = total > 0 ? total : static_cast<int64_t>(out.rows.size());
  return out;
}

Result<m::Workspace> WorkspaceRepo::GetByID(const std::string& id) {
  // The lambda holds references to id and this, so it must run within this call.
  return CachedRead<m::Workspace>(CacheKey("workspace", id), [&]() -> Result<m::Workspace> {
    ListStatement st(m::WorkspaceTable().schema());
    st.Where("`project`.`id` = ?", {id});
    return ReadFirst(db_, m::WorkspaceTable(), st);
  });
}

// Goes straight to the database and neither reads nor fills the cache that GetByID uses. Ids
// without a row are absent from the map.
Result<std::map<std::string, m::Workspace>> WorkspaceRepo::GetByIDs(const std::vector<std::string>& ids) {
  std::map<std::string, m::Workspace> out;
  if (ids.empty()) return out;
  ListStatement st(m::WorkspaceTable().schema());
  st.Where("`project`.`id` IN (" + Marks(ids.size()) + ")", TextValues(ids));
  auto rows = ReadRows(db_, m::WorkspaceTable(), st.SelectSql(), st.values());
  if (!rows.ok()) return rows.status();
  for (auto& w : *rows) {
    // Copied first, because the workspace that holds it is moved in the next statement.
    std::string id = w.id;
    out.emplace(std::move(id), std::move(w));
  }
  return out;
}

// Stricter than the lists: where addExtras logs a failed part and goes on, here any failing read
// ends the call with its error. The workspace itself is not read, so only its id is filled in.
Result<m::UserWorkspace> WorkspaceRepo::GetMember(const std::string& workspace_id, const std::string& user_id) {
  ListStatement st(m::ProjectUserTable().schema());
  st.Where("`project_user`.`project_id` = ? AND `project_user`.`user_id` = ?", {workspace_id, user_id});
  auto pu = ReadFirst(db_, m::ProjectUserTable(), st);
  if (!pu.ok()) return pu.status();
  ListStatement us(m::UserTable().schema());
  us.Where("`user`.`user_id` = ?", {user_id});
  auto u = ReadFirst(db_, m::UserTable(), us);
  if (!u.ok()) return u.status();
  ListStatement ps(m::WorkspaceMemberPermissionTable().schema());
  ps.Where("`project_setting`.`id` = ?", {pu->setting_id});
  auto p = ReadFirst(db_, m::WorkspaceMemberPermissionTable(), ps);
  if (!p.ok()) return p.status();
  m::UserWorkspace member;
  member.user_id = user_id;
  member.workspace_id = workspace_id;
  member.join_at = pu->create_at;
  member.user = std::move(u).value();
  // The membership row decides the role, as in addExtras. It must be written before p is moved
  // into the member.
  p->role = pu->role_id;
  member.permission = std::move(p).value();
  auto setting = settingOf(db_, pu->setting_id);
  if (!setting.ok()) return setting.status();
  member.setting = std::move(setting).value();
  return member;
}

Result<m::WorkspaceStat> WorkspaceRepo::GetStat(const std::string& workspace_id) {
  m::WorkspaceStat stat;
  struct Figure {
    const char* sql;
    int64_t* out;
  };
  // Each statement has exactly one placeholder, bound to the workspace id in the loop; a new
  // figure must keep to that. The administrators include the owner: one owner, two administrators
  // and five members give members_num 8, admins_num 3 and users_num 5.
  const Figure figures[] = {
      {"SELECT COUNT(*) FROM `project_user` WHERE `project_id` = ?", &stat.members_num},
      {"SELECT COUNT(*) FROM `project_user` WHERE `project_id` = ? AND (`role_id` = 0 OR `role_id` = 1)",
       &stat.admins_num},
      {"SELECT COUNT(*) FROM `project_user` WHERE `project_id` = ? AND `role_id` = 2", &stat.users_num},
      {"SELECT COUNT(*) FROM `package` WHERE `project_id` = ? AND `is_deleted` = 0", &stat.packages_num},
      {"SELECT SUM(`size`) FROM `package` WHERE `project_id` = ? AND `is_deleted` = 0", &stat.total_size},
      {"SELECT COUNT(*) FROM `file` INNER JOIN `package` ON `package`.`id` = `file`.`package_id` WHERE "
       "`file`.`project_id` = ? AND `package`.`is_deleted` = 0",
       &stat.files_num},
  };
  // The figures are separate statements outside any transaction, so changes made between them can
  // leave the numbers slightly out of step with each other.
  for (const auto& f : figures) {
    auto n = ReadNumber(db_, f.sql, {workspace_id});
    if (n.ok()) {
      *f.out = *n;
    } else {
      OSVIK_ERRORF("workspace %s figure: %s\n", workspace_id, n.status().ToString());
    }
  }
  return stat;
}

Result<int64_t> WorkspaceRepo::Total(const domain::repos::WorkspaceQuery* q) {
  ListStatement st(m::WorkspaceTable().schema());
  if (q != nullptr) {
    // Searches the description where Find searches the company's name, so the same filter can
    // match different workspaces in the two. A null query counts every workspace.
    st.Like({"`project`.`id`", "`project`.`name`", "`project`.`description`"}, q->filter);
    if (!q->company_id.empty()) st.Where("`project`.`company_id` = ?", {q->company_id});
  }
  return ReadNumber(db_, st.CountSql(), st.values());
}

}  // namespace infras::repos
