// FileRepo, FileJobRepo, PackageRepo and PackageJobRepo.
#include "infras/repos/package_repos.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/record_cache.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::JobsOf;
using domain::repos::List;
using domain::repos::Result;
using domain::repos::Status;
using platform::db::Value;

namespace {

// Whether a sort key (of the accepted form) names a column containing word.
bool anyKeyNames(const std::vector<std::string>& keys, const char* word) {
  for (const auto& k : keys) {
    // A key that does not parse is passed over here rather than reported, so this answers only
    // whether a well-formed key names such a column.
    auto parsed = ParseSortKey(k);
    // A substring match: the word "name" is found in a column "name" and in "file_name" alike.
    if (parsed && parsed->column.find(word) != std::string::npos) return true;
  }
  return false;
}

// The one job of the operation and the others, from rows in row order.
template <class Job>
Result<JobsOf<Job>> pickJobs(std::vector<Job> jobs, std::optional<int64_t> operation) {
  JobsOf<Job> out;
  // The rows were already narrowed to operation 1 by the statement in jobsOf, so the front one is
  // taken without testing its operation, and an empty list means there is no such job.
  if (operation && *operation == 1) {
    if (jobs.empty()) return domain::repos::ErrNotFound();
    out.job = std::move(jobs.front());
    return out;
  }
  if (operation) {
    // For a value other than 1 or 2 the rows are dropped and the answer is a success with neither
    // part filled.
    if (*operation == 2) out.others = std::move(jobs);
    return out;
  }
  // Each further job of operation 1 overwrites the one before. Operations 1, 2, 1 in row order
  // give the third row as job and the second in others; the first appears in neither. No rows at
  // all is a success with an empty result, unlike the operation 1 case.
  for (auto& j : jobs) {
    if (j.operation == 1) {
      out.job = j;
    } else {
      out.others.push_back(std::move(j));
    }
  }
  return out;
}

// Shared by GetByFile and GetByPackage. The table and column names are pasted into the SQL text,
// so column must be a literal of the code, as it is in both callers; id and operation are bound as
// values. Unscoped() lets soft-deleted jobs through.
template <class Job>
Result<JobsOf<Job>> jobsOf(platform::db::Db& db, const platform::db::Table<Job>& table, const std::string& column,
                           const std::string& id, std::optional<int64_t> operation) {
  ListStatement st(table.schema());
  st.Unscoped().KeyOrder().Where("`" + table.name() + "`.`" + column + "` = ?", {id});
  if (operation) st.Where("`" + table.name() + "`.`operation` = ?", {*operation});
  auto rows = ReadRows(db, table, st.SelectSql(), st.values());
  // A failed read leaves here with its own status, so ErrNotFound from pickJobs means that the
  // read worked and gave no rows.
  if (!rows.ok()) return rows.status();
  return pickJobs(std::move(rows).value(), operation);
}

}  // namespace

List<m::File> FileRepo::Find(const domain::repos::FileQuery* q) {
  if (q == nullptr) return ListAll(db_, m::FileTable());
  ListStatement st(m::FileTable().schema());
  st.Like({"`file`.`id`", "`file`.`name`"}, q->filter);
  if (!q->package_id.empty()) st.Where("`file`.`package_id` = ?", {q->package_id});
  if (!q->user_id.empty()) {
    st.Join("INNER JOIN `file_job` ON `file`.`id` = `file_job`.`file_id`")
        .Where("`file_job`.`user_id` = ?", {q->user_id});
    // The operation counts only together with a user id, because `file_job` is joined only in this
    // branch; a query with an operation alone is not narrowed by it.
    if (q->operation) st.Where("`file_job`.`operation` = ?", {*q->operation});
  }
  st.NameColumn("`file`.`name`").Apply(*q);
  return ListPage(db_, m::FileTable(), st);
}

Result<m::File> FileRepo::GetByID(const std::string& id) {
  // The lambda runs only on a cache miss and within this call, so capturing id by reference is
  // fine. Nothing in this repository drops the key, so a changed row can be answered in its old
  // form until the copy expires.
  return CachedRead<m::File>(CacheKey("file", id), [&]() -> Result<m::File> {
    ListStatement st(m::FileTable().schema());
    st.Where("`file`.`id` = ?", {id});
    return ReadFirst(db_, m::FileTable(), st);
  });
}

List<m::FileJob> FileJobRepo::Find(const domain::repos::FileJobQuery* q) {
  // Without a query there is no time window either; with one, the window below applies even when
  // no other field is set.
  if (q == nullptr) return ListAll(db_, m::FileJobTable());
  ListStatement st(m::FileJobTable().schema());
  st.Where("`file_job`.`start_at` BETWEEN ? AND ?", {WindowValue(q->beg), WindowValue(q->end)});
  // Name keys sort by the file's name, wherever they stand.
  if (!q->workspace_id.empty() || anyKeyNames(q->orders, "name")) {
    // Both the workspace condition and an order by `file`.`name` need this table, so the test
    // above must cover both uses. Being an inner join, it leaves out jobs whose file row is gone.
    st.Join("INNER JOIN `file` ON `file_job`.`file_id` = `file`.`id`");
  }
  if (!q->workspace_id.empty()) st.Where("`file`.`project_id` = ?", {q->workspace_id});
  // An empty list means jobs of any user; it must skip the condition, since `IN ()` is not valid
  // SQL. One mark is made per id, in step with the bound values.
  if (!q->user_ids.empty())
    st.Where("`file_job`.`user_id` IN (" + Marks(q->user_ids.size()) + ")", TextValues(q->user_ids));
  if (q->operation) st.Where("`file_job`.`operation` = ?", {*q->operation});
  if (!q->company_id.empty()) {
    // The company is that of the package's workspace, not of the user. The `user` join adds no
    // condition of its own; it only leaves out jobs whose user row is missing.
    st.Join("INNER JOIN `user` ON `file_job`.`user_id` = `user`.`user_id`")
        .Join("INNER JOIN `package` ON `file_job`.`package_id` = `package`.`id`")
        .Join("INNER JOIN `project` ON `package`.`project_id` = `project`.`id`")
        .Where("`project`.`company_id` = ?", {q->company_id});
  }
  st.NameColumn("`file`.`name`").Apply(*q);
  return ListPage(db_, m::FileJobTable(), st);
}

Result<m::FileJob> FileJobRepo::Get(const std::string& user_id, const std::string& file_id, int64_t operation) {
  ListStatement st(m::FileJobTable().schema());
  st.Where("`file_job`.`user_id` = ? AND `file_job`.`file_id` = ? AND `file_job`.`operation` = ?",
           {user_id, file_id, operation});
  return ReadFirst(db_, m::FileJobTable(), st);
}

Result<JobsOf<m::FileJob>> FileJobRepo::GetByFile(const std::string& file_id, std::optional<int64_t> operation) {
  return jobsOf(db_, m::FileJobTable(), "file_id", file_id, operation);
}

List<m::Package> PackageRepo::Find(const domain::repos::PackageQuery* q) {
  if (q == nullptr) return ListAll(db_, m::PackageTable(), true);
  ListStatement st(m::PackageTable().schema());
  // Both joins are unconditional because the filter below also searches workspace and company
  // names. Unscoped() keeps deleted packages in reach, so that is_deleted can select them; when it
  // is unset, both states are listed.
  st.Unscoped()
      .Join("INNER JOIN `project` ON `package`.`project_id` = `project`.`id`")
      .Join("INNER JOIN `company` ON `project`.`company_id` = `company`.`id`");
  if (q->is_deleted) st.Where("`package`.`is_deleted` = ?", {*q->is_deleted});
  st.Like({"`package`.`id`", "`package`.`title`", "`project`.`name`", "`company`.`name`"}, q->filter);
  if (!q->workspace_id.empty()) st.Where("`package`.`project_id` = ?", {q->workspace_id});
  if (!q->user_id.empty()) {
    st.Join("INNER JOIN `package_job` ON `package`.`id` = `package_job`.`package_id`")
        .Where("`package_job`.`user_id` = ?", {q->user_id});
    if (q->operation) st.Where("`package_job`.`operation` = ?", {*q->operation});
  }
  if (!q->company_id.empty()) st.Where("`project`.`company_id` = ?", {q->company_id});
  // With other tables joined, a bare `create_at` could be ambiguous, so the key is tied to the
  // package's column.
  st.NameColumn("`package`.`title`", "title").MapKey("create_at", "`package`.`create_at`");
  if (q->orders.empty()) st.Term("`package`.`create_at`");
  // Keys become order terms in the order given: {"title", ""} sorts by title and then, among equal
  // titles, newest first. The empty key is handled here, which is why this list does not go
  // through Apply and sets its page separately.
  for (const auto& key : q->orders) {
    if (key.empty()) {
      st.Term("`package`.`create_at` DESC");
    } else {
      st.OrderBy({key});
    }
  }
  st.Page(q->limit, q->offset);
  return ListPage(db_, m::PackageTable(), st);
}

Result<m::Package> PackageRepo::GetByID(const std::string& id) {
  // Read from the database on each call, with no cached copy, unlike FileRepo::GetByID.
  ListStatement st(m::PackageTable().schema());
  st.Unscoped().Where("`package`.`id` = ?", {id});
  return ReadFirst(db_, m::PackageTable(), st);
}

List<m::PackageJob> PackageJobRepo::Find(const domain::repos::PackageJobQuery* q) {
  if (q == nullptr) return ListAll(db_, m::PackageJobTable(), true);
  ListStatement st(m::PackageJobTable().schema());
  // The package is joined at all times, so the workspace condition, the company join and the title
  // order can each rely on it.
  st.Unscoped()
      .Join("INNER JOIN `package` ON `package_job`.`package_id` = `package`.`id`")
      .Where("`package_job`.`start_at` BETWEEN ? AND ?", {WindowValue(q->beg), WindowValue(q->end)});
  if (!q->workspace_id.empty()) st.Where("`package`.`project_id` = ?", {q->workspace_id});
  if (!q->user_ids.empty()) {
    st.Where("`package_job`.`user_id` IN (" + Marks(q->user_ids.size()) + ")", TextValues(q->user_ids));
  }
  if (q->operation) st.Where("`package_job`.`operation` = ?", {*q->operation});
  if (!q->company_id.empty()) {
    // The company's own packages only: a job on another company's package
    // (a member's download of it) would show that company's package,
    // sender and peers.
    st.Join("INNER JOIN `project` ON `package`.`project_id` = `project`.`id`")
        .Where("`project`.`company_id` = ?", {q->company_id});
  }
  st.NameColumn("`package`.`title`").Apply(*q);
  return ListPage(db_, m::PackageJobTable(), st);
}

Result<m::PackageJob> PackageJobRepo::Get(const std::string& user_id, const std::string& package_id,
                                          int64_t operation) {
  // Unscoped() is left out on purpose of the result: adding it, as Find and jobsOf do, would let
  // soft-deleted jobs answer here.
  ListStatement st(m::PackageJobTable().schema());
  st.Where("`package_job`.`user_id` = ? AND `package_job`.`package_id` = ? AND `package_job`.`operation` = ?",
           {user_id, package_id, operation});
  return ReadFirst(db_, m::PackageJobTable(), st);
}

Result<JobsOf<m::PackageJob>> PackageJobRepo::GetByPackage(const std::string& package_id,
                                                           std::optional<int64_t> operation) {
  return jobsOf(db_, m::PackageJobTable(), "package_id", package_id, operation);
}

}  // namespace infras::repos
