// CompanyRepo.
#include "infras/repos/company_repo.h"

#include <algorithm>
#include <map>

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
using platform::db::Value;

namespace {

// Seconds in a day, the step GetStatTraffic advances by. The SQL there writes the same 86400 out
// as a literal, so the two have to change together.
constexpr int64_t kDay = 86400;

// The short name is unique; a company without one holds NULL, which the
// unique key does not bind, so any number of them can exist. Reads give
// the empty text back.
Value shortNameValue(const std::string& short_name) { return short_name.empty() ? Value() : Value(short_name); }

// Users who are not blacklisted. The blacklist's user_id may be NULL; a
// NULL in a NOT IN list would hide every user.
constexpr const char* kNotBlacklisted =
    "`user`.`user_id` NOT IN (SELECT `user_id` FROM `yw_black_list` WHERE `user_id` IS NOT NULL)";

// The per-company counts of Find with statistics, over every company
// (`scope` empty) or only over the companies whose id is in `scope` (a
// list of bound values, "?, ?, ..."). Each derived table holds at most one
// row per company.
std::string membersJoin(const std::string& scope) {
  // A company with no counted user has no row here, so the LEFT JOIN gives it NULL, which the
  // readers turn into 0. With a non-empty `scope` the fragment holds one set of placeholders, and
  // the caller has to bind the ids once for it.
  return "LEFT JOIN (SELECT `company_id`, COUNT(*) AS `members_cnt` FROM `user` WHERE " +
         (scope.empty() ? std::string() : "`user`.`company_id` IN (" + scope + ") AND ") +
         "`user`.`user_id` NOT IN (SELECT `user_id` FROM `yw_black_list` WHERE `user_id` IS NOT NULL) "
         "GROUP BY `user`.`company_id`) AS `u` ON `u`.`company_id` = `company`.`id`";
}
// project.company_id is wider than company.id (255 against 24 characters);
// grouped by it as it is, the counts come out keyed too wide for the
// server's key on a derived table, and it joins them to every company
// by scanning them. The counts are therefore keyed by the id cut to 24
// characters, after leaving out the ids that could not equal one of 24
// (trailing blanks compare as absent, so they do not count).
std::string workspacesJoin(const std::string& scope) {
  // The length test matters as much as the cut: a 30-character id whose first 24 characters equal
  // a company's id would otherwise be cut to that id and give the company a second row, and so
  // list it twice.
  return "LEFT JOIN (SELECT LEFT(`project`.`company_id`, 24) AS `company_id`, COUNT(*) AS `ws_cnt` FROM `project` "
         "WHERE " +
         (scope.empty() ? std::string() : "`project`.`company_id` IN (" + scope + ") AND ") +
         "CHAR_LENGTH(RTRIM(`project`.`company_id`)) <= 24 GROUP BY `project`.`company_id`) AS `ws` "
         "ON `ws`.`company_id` = `company`.`id`";
}
std::string packagesJoin(const std::string& scope) {
  // A package row is tied to its company only through its project, hence the inner join. The NULL
  // test on `is_deleted` is needed because NULL <> 1 is not true in SQL, and packages that never
  // had the flag set would drop out of the count.
  return "LEFT JOIN (SELECT LEFT(`project`.`company_id`, 24) AS `company_id`, COUNT(*) AS `pkg_cnt` FROM `package` "
         "INNER JOIN `project` ON `project`.`id` = `package`.`project_id` AND (`package`.`is_deleted` IS NULL OR "
         "`package`.`is_deleted` <> 1) WHERE " +
         (scope.empty() ? std::string() : "`project`.`company_id` IN (" + scope + ") AND ") +
         "CHAR_LENGTH(RTRIM(`project`.`company_id`)) <= 24 GROUP BY `project`.`company_id`) AS `pkg` "
         "ON `pkg`.`company_id` = `company`.`id`";
}

// Companies whose figures or administrators one statement reads.
constexpr size_t kBatch = 500;

// The sort terms of the company list with statistics.
ListStatement& figureKeys(ListStatement& st) {
  // Hands back the same statement so that Apply can be chained. The aliases `u`, `pkg` and `ws`
  // exist only once the three joins are added; Find may use these keys without the joins only
  // because sortsByCompanyColumns has ruled out the count keys first.
  return st.MapKey("members_num", "`u`.`members_cnt`")
      .MapKey("packages_num", "`pkg`.`pkg_cnt`")
      .MapKey("workspaces_num", "`ws`.`ws_cnt`")
      .MapKey("name", "CONVERT(`company`.`name` USING gbk)");
}

// Whether the page can be taken from the company rows alone: every sort
// key is "name", "-name", a key that adds no term, or a column of the
// company table (unqualified or as "company.<column>"). Any other key (a
// count, or a column of the joined counts) needs the counts of every
// company before the page.
bool sortsByCompanyColumns(const std::vector<std::string>& keys) {
  for (const auto& raw : keys) {
    // Accepted ahead of the schema check because figureKeys maps this key to an expression on the
    // company's own name, which needs no join.
    if (raw == "name" || raw == "-name") continue;
    auto k = ParseSortKey(raw);
    if (!k) continue;
    // A prefix naming another table, such as "u.members_cnt", refers to a joined count, so the
    // short path cannot sort by it.
    if (!k->table.empty() && k->table != "company") return false;
    // This is where "members_num" and the other count keys are turned away: they carry no table
    // prefix, but they are not columns of the company table.
    if (!m::CompanyTable().schema().Has(k->column)) return false;
  }
  // Also reached with no sort keys at all, so an unsorted page takes the short path too.
  return true;
}

// The figures of the companies rows[first, last) into their records.
Status readFigures(platform::db::Db& db, std::vector<m::Company>& rows, size_t first, size_t last) {
  // The range must not be empty, since it would produce "IN ()", which is not valid SQL. Find
  // keeps to this by calling only while `first` is below the number of rows.
  std::vector<std::string> ids;
  for (size_t i = first; i < last; ++i) ids.push_back(rows[i].id);
  const std::string scope = Marks(ids.size());
  std::vector<Value> values;
  // The statement repeats the id list four times: once in each of the three joins and once in the
  // outer WHERE. All four lists are the same, so their order does not matter. A full batch of 500
  // ids binds 2000 values.
  for (int k = 0; k < 4; ++k) values.insert(values.end(), ids.begin(), ids.end());
  auto found = db.QueryV("SELECT `company`.`id`, `u`.`members_cnt`, `ws`.`ws_cnt`, `pkg`.`pkg_cnt` FROM `company` " +
                             membersJoin(scope) + " " + workspacesJoin(scope) + " " + packagesJoin(scope) +
                             " WHERE `company`.`id` IN (" + scope + ")",
                         values);
  if (!found.ok()) return found.status();
  std::map<std::string, m::CompanyStat> by_id;
  for (auto row : *found) {
    // A NULL cell means that the derived table had no row for the company, which is a count of 0.
    by_id[row.String(size_t{0}).value_or("")] =
        m::CompanyStat{row.Int64(1).value_or(0), row.Int64(2).value_or(0), row.Int64(3).value_or(0)};
  }
  for (size_t i = first; i < last; ++i) {
    // The page and its figures come from separate statements outside a transaction, so a company
    // can be gone by the time its figures are read. It then stays on the page with zero figures.
    auto it = by_id.find(rows[i].id);
    rows[i].stat = it == by_id.end() ? m::CompanyStat{} : it->second;
  }
  return Status::Ok();
}

// The NULL branch keeps jobs whose flag was never set; `<> 1` alone would leave them out.
constexpr const char* kNotDeletedJob = "(`package_job`.`is_deleted` IS NULL OR `package_job`.`is_deleted` <> 1)";

// The columns GetMembers reads, in this order: the user's, then its
// sign-in details.
constexpr const char* kMemberUserColumns =
    "`user`.`user_id`, `user`.`user_name`, `user`.`email`, `user`.`mobile_phone`, `user`.`company_role`, "
    "`user`.`company_id`, `user`.`create_at`, `user`.`update_at`";
constexpr const char* kMemberLoginColumns = "`user_login`.`state`, `user_login`.`language`, `user_login`.`time_zone`";
// The number of columns in kMemberUserColumns, and so the cell where the sign-in columns start in
// the joined statement. Adding a user column means changing the list, this number and memberOf
// together.
constexpr size_t kMemberUserCells = 8;

// Members whose sign-in details one statement reads.
constexpr size_t kLoginBatch = 1000;

// Reads by position, cells 0 to 7 in the order of kMemberUserColumns. A NULL cell becomes empty
// text or 0 instead of failing the list.
m::CompanyMember memberOf(const platform::db::Row& r) {
  m::CompanyMember c;
  c.id = r.String(size_t{0}).value_or("");
  c.user_name = r.String(1).value_or("");
  c.email = r.String(2).value_or("");
  c.phone_number = r.String(3).value_or("");
  c.company_role = r.Int64(4).value_or(0);
  c.company_id = r.String(5).value_or("");
  c.create_at = r.Time(6).value_or(0);
  c.update_at = r.Time(7).value_or(0);
  return c;
}

// The sign-in details from cells [first, first + 3); NULLs (no row) leave
// them empty.
void loginOf(const platform::db::Row& r, size_t first, m::CompanyMember& c) {
  // `first` depends on the statement: 8 in GetMembers, where the user columns come before, and 1
  // in pageOfMembers, where only the user's id does. The order of the three reads follows
  // kMemberLoginColumns.
  c.online = r.Int64(first).value_or(0);
  c.language = r.String(first + 1).value_or("");
  c.time_zone = r.Int64(first + 2).value_or(0);
}

// Whether every sort key names a column of the user table only (or adds
// no term): keys holding "name" sort by the user's name; others name a
// user column that user_login does not have (unqualified or as
// "user.<column>"). Any other key is left to the joined statement, which
// sorts by it or fails as it always did.
bool sortsByUserColumns(const std::vector<std::string>& keys) {
  // Without a prefix, these names would be ambiguous or belong to user_login once the tables are
  // joined. So "user_id" is left to the joined statement, while "user.user_id" can be answered
  // from the user rows.
  static const char* const kLoginColumns[] = {"id", "user_id", "state", "language", "time_zone"};
  for (const auto& raw : keys) {
    auto k = ParseSortKey(raw);
    if (!k) continue;
    // Tested before the table prefix, so a key holding "name" is accepted whatever table it
    // mentions. Both ways of building the list give NameColumn the same `user`.`user_name`, so
    // they sort alike.
    if (k->column.find("name") != std::string::npos) continue;
    if (!k->table.empty() && k->table != "user") return false;
    if (!m::UserTable().schema().Has(k->column)) return false;
    if (k->table.empty()) {
      for (const char* c : kLoginColumns) {
        if (k->column == c) return false;
      }
    }
  }
  return true;
}

}  // namespace

// The first binding changes what GetZones answers for the company: until then it sees the public
// zones, afterwards only the bound ones. The time stored is the caller's; there is no fallback to
// the clock as in Create.
Status CompanyRepo::BindZone(const m::CompanyZone& binding) {
  return zerin_
      .Exec("INSERT INTO `company_zone` (`company_id`, `zone_id`, `create_at`) VALUES (?, ?, ?)", binding.company_id,
            binding.zone_id, DateTimeValue(binding.create_at))
      .status();
}

Result<bool> CompanyRepo::CheckExistUndeletedPackage(const std::string& company_id) {
  // The result can disagree with GetStat, which counts deleted packages as well: a company whose
  // five packages are all deleted has a count of 5 there and false here. A package with a NULL
  // flag counts as not deleted.
  auto n = ReadNumber(zerin_,
                      "SELECT COUNT(*) FROM `package` INNER JOIN `project` ON `project`.`id` = `package`.`project_id` "
                      "WHERE (`project`.`company_id` = ?) AND (`package`.`is_deleted` IS NULL OR "
                      "`package`.`is_deleted` <> 1)",
                      {company_id});
  if (!n.ok()) return n.status();
  return *n > 0;
}

Status CompanyRepo::Create(const m::Company& company) {
  // Read once, so that a company created without its own create_at (0 means unset) gets exactly
  // the same value in create_at and update_at.
  const int64_t now = now_();
  return zerin_
      .Exec(
          "INSERT INTO `company` (`id`, `name`, `short_name`, `pic_url`, `description`, `storage_quota`, "
          "`account_quota`, `expired_at`, `create_at`, `update_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          company.id, company.name, shortNameValue(company.short_name), company.pic_url, company.description,
          company.storage_quota, company.account_quota, DateTimeValue(company.expired_at),
          DateTimeValue(company.create_at != 0 ? company.create_at : now), DateTimeValue(now))
      .status();
}

Status CompanyRepo::Delete(const std::string& company_id) {
  auto s = RunInTransaction(zerin_, [&](platform::db::Tx& tx) -> Status {
    if (auto r = tx.Exec("DELETE FROM `company` WHERE `id` = ?", company_id); !r.ok()) return r.status();
    return tx.Exec("DELETE FROM `company_zone` WHERE `company_id` = ?", company_id).status();
  });
  // Only after the commit. Dropped earlier, the copy could be loaded again by a GetByID running in
  // between, which would still see the old row, and the deleted company would live on in the
  // cache. After a failed transaction the row is unchanged and the copy stays.
  if (s.ok()) DropCached(CacheKey("company", company_id));
  return s;
}

List<m::Company> CompanyRepo::Find(const domain::repos::CompanyQuery* q) {
  // Without a query every company is listed, with no figures read.
  if (q == nullptr) return ListAll(zerin_, m::CompanyTable());
  ListStatement st(m::CompanyTable().schema());
  st.Like({"`company`.`id`", "`company`.`name`"}, q->filter);
  if (!q->company_id.empty()) st.Where("`company`.`id` = ?", {q->company_id});
  if (!q->with_stat) {
    st.NameColumn("`company`.`name`").Apply(*q);
    return ListPage(zerin_, m::CompanyTable(), st);
  }
  // The short path pays off only for a real page: with no limit every company is returned, and the
  // figures of all of them are needed anyway.
  if (q->limit > 0 && sortsByCompanyColumns(q->orders)) {
    // A page in company order: the count and the page from the company
    // rows, then the figures of the page's companies alone.
    figureKeys(st).Apply(*q);
    // No joins have been added at this point, so the total and the page are computed from the
    // company table alone.
    auto page = ListPage(zerin_, m::CompanyTable(), st);
    if (!page.ok()) return page;
    // Works through the page in slices: 1200 rows are read as [0, 500), [500, 1000) and [1000,
    // 1200). An empty page runs no figures statement.
    for (size_t first = 0; first < page->rows.size(); first += kBatch) {
      const size_t last = std::min(page->rows.size(), first + kBatch);
      // One failed slice fails the whole call, so a page is not returned with only part of its
      // figures filled in.
      if (Status s = readFigures(zerin_, page->rows, first, last); !s.ok()) return s;
    }
    return page;
  }
  // With an empty scope the joins contain no placeholders, so the values bound to `st` remain
  // those of its conditions. The column order here has to match the order in which the row
  // callback below fills CompanyStat: members, workspaces, packages.
  st.Join(membersJoin(""))
      .Join(workspacesJoin(""))
      .Join(packagesJoin(""))
      .Columns("`u`.`members_cnt`, `ws`.`ws_cnt`, `pkg`.`pkg_cnt`");
  // Applied after the joins are in place, since here the sort may use the aliases they define.
  figureKeys(st).Apply(*q);
  return ListPage<m::Company>(zerin_, m::CompanyTable(), st,
                              [](const platform::db::Row& row, size_t first, m::Company& c) {
                                c.stat = m::CompanyStat{row.Int64(first).value_or(0), row.Int64(first + 1).value_or(0),
                                                        row.Int64(first + 2).value_or(0)};
                              });
}

Result<m::User> CompanyRepo::GetAdmin(const std::string& company_id) {
  ListStatement st(m::UserTable().schema());
  // Role 3 is the administrator's, the same value GetAdmins selects. The blacklist is not
  // consulted, so a blacklisted administrator is still found.
  st.Where("`user`.`company_id` = ? AND `user`.`company_role` = 3", {company_id});
  return ReadFirst(zerin_, m::UserTable(), st);
}

Result<std::map<std::string, m::User>> CompanyRepo::GetAdmins(const std::vector<std::string>& company_ids) {
  std::map<std::string, m::User> out;
  // The company's id as the company table holds it, then the user columns.
  const std::string sql_head = "SELECT `company`.`id`, " + m::UserTable().schema().select_list() +
                               " FROM `company` INNER JOIN `user` ON `user`.`company_id` = `company`.`id` AND "
                               "`user`.`company_role` = 3 WHERE `company`.`id` IN (";
  // An empty input runs no statement and gives an empty map. A company without an administrator
  // gets no entry, so callers have to look an id up instead of assuming it is there.
  for (size_t first = 0; first < company_ids.size(); first += kBatch) {
    const size_t last = std::min(company_ids.size(), first + kBatch);
    std::vector<std::string> ids(company_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                 company_ids.begin() + static_cast<std::ptrdiff_t>(last));
    platform::db::CallSite here;
    // The ordering is what makes the result definite: of a company's several administrators the
    // one with the lowest user_id comes first, and the loop below keeps only the first row it
    // meets for each company.
    auto rows =
        zerin_.QueryV(sql_head + Marks(ids.size()) + ") ORDER BY `company`.`id`, `user`.`user_id`", TextValues(ids));
    if (!rows.ok()) return rows.status();
    for (auto row : *rows) {
      std::string company = row.String(size_t{0}).value_or("");
      // This also covers an id repeated in `company_ids`: if it turns up again in a later batch,
      // its entry is already there and stays as it is.
      if (out.count(company)) continue;  // the first in user_id order, as GetAdmin reads it
      m::User u;
      // Decoding starts at cell 1 because cell 0 holds the company's id. A single row that cannot
      // be decoded fails the whole call.
      if (auto s = m::UserTable().FromRow(row, 1, rows->utc(), &u); !s.ok()) return s;
      out.emplace(std::move(company), std::move(u));
    }
  }
  return out;
}

List<m::CompanyZone> CompanyRepo::GetBindZones(const std::string& company_id) {
  ListStatement st(m::CompanyZoneTable().schema());
  st.Where("`company_zone`.`company_id` = ?", {company_id});
  return ListRows(zerin_, m::CompanyZoneTable(), st);
}

Result<m::Company> CompanyRepo::GetByID(const std::string& id) {
  // The inner function reads the database when the cache has no answer. Its key must stay the one
  // that Delete, ReleaseSource and Update drop, or they would leave an outdated copy behind.
  // GetByName and GetByShortName go to the database without this cache.
  return CachedRead<m::Company>(CacheKey("company", id), [&]() -> Result<m::Company> {
    ListStatement st(m::CompanyTable().schema());
    st.Where("`company`.`id` = ?", {id});
    return ReadFirst(zerin_, m::CompanyTable(), st);
  });
}

Result<m::Company> CompanyRepo::GetByName(const std::string& name) {
  ListStatement st(m::CompanyTable().schema());
  st.Where("`company`.`name` = ?", {name});
  return ReadFirst(zerin_, m::CompanyTable(), st);
}

Result<m::Company> CompanyRepo::GetByShortName(const std::string& short_name) {
  if (short_name.empty()) return domain::repos::ErrNotFound();  // stored as NULL, never in use
  ListStatement st(m::CompanyTable().schema());
  st.Where("`company`.`short_name` = ?", {short_name});
  return ReadFirst(zerin_, m::CompanyTable(), st);
}

List<m::CompanyMember> CompanyRepo::GetMembers(const domain::repos::CompanyMembersQuery* q) {
  // Unlike Find, GetTransferTasks and GetZones, a null query is refused here and does not mean
  // "list everything".
  if (q == nullptr) return Status(platform::Code::kInvalid, "the member list needs a query");
  // Shared by the counting, paging and joined statements so that they all select the same users. A
  // condition added to only one of them would make the total disagree with the rows.
  auto conditions = [&](ListStatement& st) -> ListStatement& {
    if (!q->company_id.empty()) st.Where("`user`.`company_id` = ?", {q->company_id});
    st.Like({"`user`.`user_id`", "`user`.`user_name`"}, q->filter);
    if (q->only_manager) st.Where("`user`.`company_role` = 2 OR `user`.`company_role` = 3");
    return st;
  };
  if (sortsByUserColumns(q->orders)) {
    // The list is the users left-joined with their sign-in rows. While no
    // listed user has two such rows, that is one row per user: count and
    // page the user rows alone, then read the page's sign-in rows by key.
    ListStatement head(m::UserTable().schema());
    // The first cell counts the listed users, the second those among them with more than one
    // sign-in row. With three users, one of whom has two such rows, the cells are 3 and 1.
    // COALESCE is there because SUM over no users is NULL.
    conditions(head).Select(
        "COUNT(*), COALESCE(SUM(`user`.`user_id` IN (SELECT `user_login`.`user_id` FROM `user_login` WHERE "
        "`user_login`.`user_id` IS NOT NULL GROUP BY `user_login`.`user_id` HAVING COUNT(*) > 1)), 0)");
    platform::db::CallSite here;
    auto counted = zerin_.QueryV(head.SelectSql(), head.values());
    if (!counted.ok()) {
      OSVIK_ERRORF("Count error = %s\n", counted.status().message());
      return counted.status();
    }
    const int64_t users = counted->empty() ? 0 : (*counted)[0].Int64(size_t{0}).value_or(0);
    const int64_t doubled = counted->empty() ? 0 : (*counted)[0].Int64(1).value_or(0);
    // At zero, the joined list would have exactly one row per user, so the user count is also its
    // total. In the example of three users with one doubled, the join has 4 rows, and only the
    // joined statement below can page those correctly.
    if (doubled == 0) {
      // A fresh statement, since `head` already has the counting expressions as its select list.
      ListStatement page(m::UserTable().schema());
      return pageOfMembers(users, conditions(page), *q);
    }
  }
  ListStatement st(m::UserTable().schema());
  // The user columns come first so that one row can be split between memberOf (cells 0 to 7) and
  // loginOf (cells 8 to 10). The left join keeps users who have no sign-in row.
  st.Join("LEFT JOIN `user_login` ON `user_login`.`user_id` = `user`.`user_id`")
      .Select(std::string(kMemberUserColumns) + ", " + kMemberLoginColumns);
  conditions(st).NameColumn("`user`.`user_name`").Apply(*q);
  // Counts rows of the join, not users: someone with two sign-in rows counts twice in the total
  // and appears twice in the list.
  auto count = ReadNumber(zerin_, st.CountSql(), st.values());
  if (!count.ok()) {
    OSVIK_ERRORF("Count error = %s\n", count.status().message());
    return count.status();
  }
  auto rows = zerin_.QueryV(st.SelectSql(), st.values());
  if (!rows.ok()) {
    OSVIK_ERRORF("Limit error = %s\n", rows.status().message());
    return rows.status();
  }
  domain::repos::ListResult<m::CompanyMember> out;
  out.total = *count;
  for (auto row : *rows) {
    out.rows.push_back(memberOf(row));
    loginOf(row, kMemberUserCells, out.rows.back());
  }
  return out;
}

List<m::CompanyMember> CompanyRepo::pageOfMembers(int64_t total, ListStatement& st,
                                                  const domain::repos::CompanyMembersQuery& q) {
  // `st` must arrive with its conditions only; the columns, sort and page limits are added here.
  // `total` is passed through unchanged, because counting the returned rows would give only the
  // size of the page.
  st.Select(kMemberUserColumns).NameColumn("`user`.`user_name`").Apply(q);
  platform::db::CallSite here;
  auto rows = zerin_.QueryV(st.SelectSql(), st.values());
  if (!rows.ok()) {
    OSVIK_ERRORF("Limit error = %s\n", rows.status().message());
    return rows.status();
  }
  domain::repos::ListResult<m::CompanyMember> out;
  out.total = total;
  for (auto row : *rows) out.rows.push_back(memberOf(row));
  // The sign-in rows of the page's users, by the users' key; the user's id
  // comes back as the user row holds it.
  for (size_t first = 0; first < out.rows.size(); first += kLoginBatch) {
    // A page of 2500 members is read in slices of 1000, 1000 and 500; an empty page reads no
    // sign-in rows.
    const size_t last = std::min(out.rows.size(), first + kLoginBatch);
    std::vector<Value> ids;
    for (size_t i = first; i < last; ++i) ids.emplace_back(out.rows[i].id);
    auto logins = zerin_.QueryV(std::string("SELECT `user`.`user_id`, ") + kMemberLoginColumns +
                                    " FROM `user` INNER JOIN `user_login` ON `user_login`.`user_id` = "
                                    "`user`.`user_id` WHERE `user`.`user_id` IN (" +
                                    Marks(ids.size()) + ")",
                                ids);
    if (!logins.ok()) {
      OSVIK_ERRORF("Limit error = %s\n", logins.status().message());
      return logins.status();
    }
    std::map<std::string, size_t> at;
    // The map holds positions in the whole of `out.rows`, not within the slice, so they can be
    // used as indexes directly. It also lets the sign-in rows come back in any order without
    // disturbing the sort of the page.
    for (size_t i = first; i < last; ++i) at.emplace(out.rows[i].id, i);
    for (auto row : *logins) {
      auto it = at.find(row.String(size_t{0}).value_or(""));
      // Cell 0 is the user's id, so the sign-in cells start at 1. A member with no sign-in row is
      // not touched and keeps the starting values. Should a second row have been added since the
      // count, the one read last stands.
      if (it != at.end()) loginOf(row, 1, out.rows[it->second]);
    }
  }
  return out;
}

Result<m::CompanyStat> CompanyRepo::GetStat(const std::string& company_id) {
  m::CompanyStat stat;
  // Blacklisted users count here, while Find leaves them out, so the two can show different member
  // numbers for the same company. The three counts are separate reads outside a transaction and
  // may reflect slightly different moments.
  auto members = ReadNumber(zerin_, "SELECT COUNT(*) FROM `user` WHERE `company_id` = ?", {company_id});
  if (!members.ok()) return members.status();
  auto workspaces = ReadNumber(zerin_, "SELECT COUNT(*) FROM `project` WHERE `company_id` = ?", {company_id});
  if (!workspaces.ok()) return workspaces.status();
  auto packages = ReadNumber(zerin_,
                             "SELECT COUNT(*) FROM `package` INNER JOIN `project` ON `package`.`project_id` = "
                             "`project`.`id` WHERE `project`.`company_id` = ?",
                             {company_id});
  if (!packages.ok()) return packages.status();
  stat.members_cnt = *members;
  stat.workspaces_cnt = *workspaces;
  stat.packages_cnt = *packages;
  return stat;
}

Result<std::vector<m::StatTraffic>> CompanyRepo::GetStatTraffic(const domain::repos::GetStatTrafficQuery& q) {
  std::vector<m::StatTraffic> days;
  // A reversed window is an empty answer, not an error. Returning here also keeps the division
  // below from seeing a negative span.
  if (q.beg > q.end) return days;
  // Counts the days whose start is not after `end`. With beg = 0, an end of 172799 gives 1 + 1 = 2
  // days, and 172800 gives 2 + 1 = 3, since a third day starts exactly there.
  const int64_t n = (q.end - q.beg) / kDay + 1;
  // Checked before the statement runs and before `days` is sized, so an oversized window costs
  // neither a scan nor memory. An end exactly 366 days after beg makes 367 days and is refused;
  // one second less makes 366 and is answered.
  if (n > kMaxTrafficDays) {
    return Status(platform::Code::kInvalid, "the traffic window spans " + std::to_string(n) + " days; at most " +
                                                std::to_string(kMaxTrafficDays) + " are answered");
  }
  // Report rows carry the end of their hour in UTC, as text; row dt
  // belongs to the day k with beg + k*86400 < dt <= beg + (k+1)*86400.
  const std::string first = platform::db::FormatDateTime(q.beg, true);
  // The close of the last day, which can lie after `q.end`: with beg = 0 and end = 100000, n is 2
  // and the bound is 172800. The last day is therefore summed whole, not cut at `end`.
  const std::string last = platform::db::FormatDateTime(q.beg + n * kDay, true);
  // Subtracting 1 before dividing puts a row stamped exactly at a day's close into that day. A dt
  // of beg + 86400 gives FLOOR(86399 / 86400) = 0, the first day; one second later gives 86400 /
  // 86400 = 1.
  std::string sql =
      "SELECT FLOOR((TIMESTAMPDIFF(SECOND, ?, `dt`) - 1) / 86400) AS `d`, SUM(`traffic_up`), SUM(`traffic_down`) "
      "FROM `cr_overview` WHERE (`dt` > ?) AND (`dt` <= ?)";
  // The start is bound twice: first as the origin of TIMESTAMPDIFF, then as the lower limit on
  // `dt`. The values follow the order of the placeholders, so the optional company id has to go
  // last.
  std::vector<Value> values{first, first, last};
  // Without a company id the traffic of all companies is summed together.
  if (!q.company_id.empty()) {
    sql += " AND (`company_id` = ?)";
    values.emplace_back(q.company_id);
  }
  sql += " GROUP BY `d`";
  auto rows = report_.QueryV(sql, values);
  if (!rows.ok()) return rows.status();
  // The whole window is laid out before the rows are filled in, because the statement returns no
  // row for a day without traffic. Such a day still gets its entry with its own start time.
  days.resize(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) days[static_cast<size_t>(k)].dt = q.beg + k * kDay;
  for (auto row : *rows) {
    auto k = row.Int64(size_t{0});
    // The day number comes from the database and is used as an index, so a NULL or a value outside
    // [0, n) is skipped first.
    if (!k || *k < 0 || *k >= n) continue;
    days[static_cast<size_t>(*k)].upload_traffic = row.Int64(1).value_or(0);
    days[static_cast<size_t>(*k)].download_traffic = row.Int64(2).value_or(0);
  }
  return days;
}

Result<m::CompanyTotals> CompanyRepo::GetTotals(const domain::repos::CompanyTotalQuery& q) {
  m::CompanyTotals t;
  const Value beg = WindowValue(q.beg);
  // The clock is read once, so all the figures below share the same end of the window even though
  // they come from separate statements.
  const Value end = WindowValue(now_());
  const bool company = !q.company_id.empty();
  // Builds the bound values as window start, window end, any extras, then the company id if there
  // is one; windowed({op}) gives beg, end, op, company. Each statement using it must keep its
  // placeholders in that order, with the company condition last.
  auto windowed = [&](std::vector<Value> v) {
    v.insert(v.begin(), {beg, end});
    if (company) v.emplace_back(q.company_id);
    return v;
  };

  auto users = ReadNumber(zerin_,
                          std::string("SELECT COUNT(*) FROM `user` WHERE (`user`.`create_at` BETWEEN ? AND ?) AND (") +
                              kNotBlacklisted + ")" + (company ? " AND (`user`.`company_id` = ?)" : ""),
                          windowed({}));
  if (!users.ok()) return users.status();
  t.user_count = *users;

  auto workspaces = ReadNumber(zerin_,
                               std::string("SELECT COUNT(*) FROM `project` WHERE (`project`.`create_at` BETWEEN ? AND "
                                           "?)") +
                                   (company ? " AND (`project`.`company_id` = ?)" : ""),
                               windowed({}));
  if (!workspaces.ok()) return workspaces.status();
  t.workspaces_count = *workspaces;

  {
    std::string sql = "SELECT COUNT(*), SUM(`package`.`origin_size`), SUM(`package`.`num_files`) FROM `package` ";
    // The project table is needed only to reach the company, so without a company filter it is not
    // joined.
    if (company) sql += "INNER JOIN `project` ON `project`.`id` = `package`.`project_id` ";
    sql +=
        "INNER JOIN `package_job` ON `package_job`.`package_id` = `package`.`id` WHERE "
        "(`package_job`.`finish_at` BETWEEN ? AND ?) AND (`package_job`.`operation` = 1) AND " +
        std::string(kNotDeletedJob) + (company ? " AND (`project`.`company_id` = ?)" : "");
    auto rows = zerin_.QueryV(sql, windowed({}));
    if (!rows.ok()) return rows.status();
    if (!rows->empty()) {
      // With no matching job the count is 0 but both SUMs are NULL, so the fallbacks turn them
      // into 0.
      t.packages_count = (*rows)[0].Int64(size_t{0}).value_or(0);
      t.files_size = (*rows)[0].Int64(1).value_or(0);
      t.files_count = (*rows)[0].Int64(2).value_or(0);
    }
  }

  {
    bool bound = false;
    if (company) {
      // Looks for bindings from any time, not just inside the window, because it only decides
      // which table is counted. A company whose two bindings both predate `beg` gets 0 zones, not
      // the number of public ones.
      auto n = ReadNumber(zerin_, "SELECT COUNT(*) FROM `company_zone` WHERE `company_id` = ?", {q.company_id});
      if (!n.ok()) return n.status();
      bound = *n > 0;
    }
    auto zones =
        bound ? ReadNumber(zerin_,
                           "SELECT COUNT(*) FROM `company_zone` WHERE (`create_at` BETWEEN ? AND ?) AND "
                           "(`company_id` = ?)",
                           {beg, end, q.company_id})
              : ReadNumber(zerin_, "SELECT COUNT(*) FROM `zone` WHERE (`create_at` BETWEEN ? AND ?) AND (`type` = 0)",
                           {beg, end});
    if (!zones.ok()) return zones.status();
    t.zones_count = *zones;
  }

  {
    // The inner join to project compares `package`.`project_id`, so a job whose package or project
    // row is missing drops out in spite of the LEFT JOIN, with or without a company filter. The
    // window applies to when the job started, whereas the package figures above use when it
    // finished.
    std::string sql =
        "SELECT SUM(`package`.`size`) FROM `package_job` LEFT JOIN `package` ON `package`.`id` = "
        "`package_job`.`package_id` INNER JOIN `project` ON `package`.`project_id` = `project`.`id` WHERE "
        "(`package_job`.`start_at` BETWEEN ? AND ?) AND (`package_job`.`operation` = 1) AND " +
        std::string(kNotDeletedJob) + (company ? " AND (`project`.`company_id` = ?)" : "");
    auto size = ReadNumber(zerin_, sql, windowed({}));
    if (!size.ok()) {
      OSVIK_ERRORF("storage size: %s\n", size.status().message());
      return size.status();
    }
    t.storage_size = *size;
  }

  // Operation 1 is summed into the upload traffic and 2 into the download traffic, one statement
  // each.
  for (int op : {1, 2}) {
    std::string sql = "SELECT SUM(`log_task`.`traffic`) FROM `log_task` ";
    if (company) sql += "LEFT JOIN `project` ON `project`.`id` = `log_task`.`project_id` ";
    sql += "WHERE (`log_task`.`start_at` BETWEEN ? AND ?) AND (`log_task`.`operation` = ?)";
    // A condition on the joined table discards rows where the LEFT JOIN found no project, so tasks
    // without one count only when no company is asked for.
    if (company) sql += " AND (`project`.`company_id` = ?)";
    auto traffic = ReadNumber(zerin_, sql, windowed({op}));
    if (!traffic.ok()) {
      OSVIK_ERRORF("traffic: %s\n", traffic.status().message());
      return traffic.status();
    }
    (op == 1 ? t.upload_traffic : t.download_traffic) = *traffic;
  }
  return t;
}

List<m::TransferTask> CompanyRepo::GetTransferTasks(const domain::repos::TransferTasksQuery* q) {
  if (q == nullptr) return ListAll(zerin_, m::TransferTaskTable());
  ListStatement st(m::TransferTaskTable().schema());
  if (!q->user.empty()) st.Where("`task`.`user_id` = ?", {q->user});
  if (!q->file.empty()) st.Where("`task`.`file_id` = ?", {q->file});
  // Tests whether an operation was given, not its value, so 0 can be asked for as well.
  if (q->operation) st.Where("`task`.`operation` = ?", {*q->operation});
  if (q->active) st.Where("`task`.`state` = 1");
  if (!q->company_id.empty()) {
    // Joined only for the company filter. With it, a task whose project row no longer exists is
    // not listed; without it, such a task is.
    st.Join("INNER JOIN `project` ON `task`.`project_id` = `project`.`id`")
        .Where("`project`.`company_id` = ?", {q->company_id});
  }
  st.Page(q->limit, q->offset);
  return ListPage(zerin_, m::TransferTaskTable(), st);
}

List<m::Zone> CompanyRepo::GetZones(const domain::repos::ZoneQuery* q) {
  if (q == nullptr) return ListAll(zerin_, m::ZoneTable());
  enum class Zones { kBound, kEvery, kPublic };
  // Makes a new statement on each call because two may be needed, and the second must not inherit
  // the first one's condition. Sorting and paging are applied the same way in each case.
  auto build = [&](Zones which) {
    ListStatement st(m::ZoneTable().schema());
    if (which == Zones::kBound) {
      // Testing with IN instead of joining keeps a zone to one row even if it is bound to the
      // company more than once.
      st.Where("`zone`.`id` IN (SELECT `zone_id` FROM `company_zone` WHERE `company_id` = ?)", {q->company_id});
    } else if (which == Zones::kPublic) {
      st.Where("`zone`.`type` = 0");
    }
    st.NameColumn("`zone`.`name`").Apply(*q);
    return st;
  };
  // Without a company every zone; with one its bound zones, or the public
  // ones when it has none.
  auto page = ListPage(zerin_, m::ZoneTable(), build(q->company_id.empty() ? Zones::kEvery : Zones::kBound));
  // Decided by the total, not by the rows returned: a page past the end of the bound zones has no
  // rows but a total above 0, and must not switch to the public zones.
  if (!page.ok() || page->total > 0) return page;
  return ListPage(zerin_, m::ZoneTable(), build(Zones::kPublic));
}

Status CompanyRepo::PutMembersRole(const domain::repos::CompanyMemberRole& change) {
  // Both role columns change in one statement and so cannot drift apart: `role` becomes 1 when the
  // company role is kCompanyRankNone and 0 otherwise. The number of rows changed is not reported,
  // so an unknown user_id still gives success.
  return zerin_
      .Exec("UPDATE `user` SET `company_role` = ?, `role` = ? WHERE `user_id` = ?", change.company_role,
            int64_t{change.company_role == domain::models::kCompanyRankNone ? 1 : 0}, change.user_id)
      .status();
}

Status CompanyRepo::ReleaseSource(const std::string& company_id) {
  std::vector<std::string> groups;
  auto s = RunInTransaction(zerin_, [&](platform::db::Tx& tx) -> Status {
    // The list lives outside the transaction body because the cache step needs it after the
    // commit. Clearing it here means that if the body is run again, ids from an earlier attempt do
    // not linger.
    groups.clear();
    auto rows = tx.Query("SELECT `sg_id` FROM `security_group` WHERE `company_id` = ? ORDER BY `id`", company_id);
    if (!rows.ok()) return rows.status();
    for (auto row : *rows) groups.push_back(row.String(size_t{0}).value_or(""));
    for (const auto& g : groups) {
      if (auto r = tx.Exec("DELETE FROM `security_group` WHERE `sg_id` = ?", g); !r.ok()) return r.status();
      if (auto r = tx.Exec("DELETE FROM `security_group_detail` WHERE `sg_id` = ?", g); !r.ok()) return r.status();
      // Selects by group and not by company, so no user anywhere is left pointing at a group that
      // is gone.
      if (auto r = tx.Exec("UPDATE `user` SET `sg_id` = '' WHERE `sg_id` = ?", g); !r.ok()) return r.status();
    }
    // Has to run before the updates below clear `company_id`, the only link from a user to the
    // company. Leaving out those already on the list avoids a second blacklist row for them.
    auto users = tx.Query(std::string("SELECT `user_id` FROM `user` WHERE (`company_id` = ?) AND (") + kNotBlacklisted +
                              ") ORDER BY `user_id`",
                          company_id);
    if (!users.ok()) return users.status();
    const Value now = DateTimeValue(now_());
    for (auto row : *users) {
      auto r = tx.Exec("INSERT INTO `yw_black_list` (`user_id`, `operate_at`, `operate_id`) VALUES (?, ?, 'admin')",
                       row.String(size_t{0}).value_or(""), now);
      if (!r.ok()) return r.status();
    }
    // The order of these three updates matters: all of them find the users through `company_id`,
    // so the one that empties it comes last. Moved up, it would leave the others with no rows to
    // change.
    if (auto r = tx.Exec("UPDATE `user` SET `company_role` = 0 WHERE `company_id` = ?", company_id); !r.ok()) {
      return r.status();
    }
    if (auto r = tx.Exec("UPDATE `user` SET `company` = '' WHERE `company_id` = ?", company_id); !r.ok()) {
      return r.status();
    }
    return tx.Exec("UPDATE `user` SET `company_id` = '' WHERE `company_id` = ?", company_id).status();
  });
  if (!s.ok()) return s;
  // Reached only after a successful commit, so a concurrent read cannot put the old rows back into
  // the cache while the change is still pending.
  for (const auto& g : groups) DropCached(CacheKey("sg", g));
  DropCached(CacheKey("company", company_id));
  return s;
}

Status CompanyRepo::UnBindZone(const m::CompanyZone& binding) {
  // Removing a company's last binding makes GetZones fall back to the public zones, so the company
  // may then see more zones than before.
  return zerin_
      .Exec("DELETE FROM `company_zone` WHERE `company_id` = ? AND `zone_id` = ?", binding.company_id, binding.zone_id)
      .status();
}

Status CompanyRepo::Update(const m::Company& company) {
  auto s = RunInTransaction(zerin_, [&](platform::db::Tx& tx) -> Status {
    // `create_at` is left alone, and `update_at` is the caller's value, not the repository's clock
    // as in Create. An empty short name is written as NULL, so clearing it does not collide with
    // other companies that have none.
    auto r = tx.Exec(
        "UPDATE `company` SET `name` = ?, `pic_url` = ?, `description` = ?, `account_quota` = ?, `update_at` = ?, "
        "`storage_quota` = ?, `expired_at` = ?, `short_name` = ? WHERE `id` = ?",
        company.name, company.pic_url, company.description, company.account_quota, DateTimeValue(company.update_at),
        company.storage_quota, DateTimeValue(company.expired_at), shortNameValue(company.short_name), company.id);
    if (!r.ok()) return r.status();
    // Each user row carries its own copy of the company name. Changing it in the same transaction
    // keeps the users from showing an old name after a rename.
    return tx.Exec("UPDATE `user` SET `company` = ? WHERE `company_id` = ?", company.name, company.id).status();
  });
  if (s.ok()) DropCached(CacheKey("company", company.id));
  return s;
}

}  // namespace infras::repos
