// Queries on the package_job table, with the filter of the package lists.
#include "transfer/models/package_job.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {
namespace {

// `text` matched literally inside a LIKE pattern with ESCAPE '!': the
// user's "%" and "_" are no wildcards.
std::string likeLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The escape character must itself be escaped, or a typed "!" would act on the character after
    // it. "5%_a!" becomes "5!%!_a!!".
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out;
}

using platform::db::Query;
using platform::db::Time;

// Shared by the list filter and the expiry query, which both test columns of the package table.
constexpr char kJoinPackage[] = "INNER JOIN `package` ON `package_job`.`package_id` = `package`.`id`";
// In SQL a comparison with NULL is not true, so `= 0` alone would drop rows whose is_disable was
// never set.
constexpr char kNotDisabled[] = "(`package_job`.`is_disable` = 0 OR `package_job`.`is_disable` IS NULL)";

// Puts no condition on is_deleted or is_disable; callers that care about them add their own.
Query<PackageJob> jobOf(const std::string& user_id, const std::string& package_id, int operation) {
  return PackageJobTable().Find().Eq("user_id", user_id).Eq("package_id", package_id).Eq("operation", operation);
}

// The sort term of `order_by`, as (schema, "[-]column"); the schema is null
// when the name is not a column of the package table and must be ignored.
std::pair<const platform::db::Schema*, std::string> sortTerm(const PackageJobFilter& f) {
  std::string name = f.order_by;
  // A leading "-" asks for descending order and is stripped before the name is checked: "-created"
  // ends as "-create_at".
  bool desc = !name.empty() && name.front() == '-';
  if (desc) name.erase(0, 1);
  if (name == "create" || name == "created") name = "create_at";
  const platform::db::Schema* of = &PackageTable().schema();
  // With a user given, create_at means the job's own time, the same choice the time range makes in
  // genSessByPackageJobFilter.
  if (name == "create_at" && !f.user_id.empty()) of = &PackageJobTable().schema();
  // Only names known to the package schema pass, which keeps free text from the filter out of the
  // ORDER BY clause.
  if (!PackageTable().schema().Has(name)) return {nullptr, ""};
  return {of, (desc ? "-" : "") + name};
}

// The conditions of a PackageJobFilter, in order, ANDed. Every value is
// bound; the only name taken from the filter is a checked sort column.
Query<PackageJob> genSessByPackageJobFilter(const PackageJobFilter& f, int64_t now) {
  auto q = PackageJobTable().Find();
  // Three cases: true selects jobs deleted or disabled, false those that are neither, and unset
  // leaves is_deleted untested and handles disabling further down.
  if (f.is_deleted.has_value()) {
    if (*f.is_deleted) {
      q.Where("(`package_job`.`is_deleted` = ? OR `package_job`.`is_disable` = 1)", true);
    } else {
      q.Where("`package_job`.`is_deleted` = ?", false).Where(kNotDisabled);
    }
  }
  if (f.operation > 0) q.Where("`package_job`.`operation` = ?", f.operation);
  if (!f.user_id.empty()) q.Where("`package_job`.`user_id` = ?", f.user_id);
  if (!f.package_id.empty()) q.Where("`package_job`.`package_id` = ?", f.package_id);
  // Joined for every filter, as the title, project, deleted_by and sort terms may need the
  // package. A job whose package row is gone therefore never appears.
  q.Join(kJoinPackage);
  if (!f.title.empty()) q.Where("`package`.`title` LIKE ? ESCAPE '!'", "%" + likeLiteral(f.title) + "%");
  if (!f.project_id.empty()) q.Where("`package`.`project_id` = ?", f.project_id);
  if (f.is_downloadable.has_value()) {
    // A package with NULL here matches whether true or false is asked for.
    q.Where("(`package`.`is_downloadable` = ? OR `package`.`is_downloadable` IS NULL)", *f.is_downloadable);
  }
  if (f.beg_time != 0 || f.end_time != 0) {
    const char* col = f.user_id.empty() ? "`package`.`create_at`" : "`package_job`.`create_at`";
    // Both bounds are inclusive. A start of 1000 with no end and now = 5000 selects 1000 to 5000;
    // an end alone leaves the start open.
    int64_t end = f.end_time != 0 ? f.end_time : now;
    if (f.beg_time != 0) q.Where(std::string(col) + " >= ?", Time{f.beg_time});
    q.Where(std::string(col) + " <= ?", Time{end});
  }
  bool ordered = false;
  if (!f.order_by.empty()) {
    auto [of, term] = sortTerm(f);
    if (of != nullptr) {
      q.OrderBy(*of, term);
      ordered = true;
    }
  }
  std::vector<platform::db::Value> states;
  for (int i = 0; i < 4; ++i) {
    // Bit i selects state i, so mask 5 (binary 101) gives states 0 and 2. A mask with none of the
    // low four bits set filters nothing.
    if (f.job_state_mask & (1u << i)) states.emplace_back(i);
  }
  if (!states.empty()) q.In("state", states);
  if (!f.is_deleted.has_value()) {
    // Hides what this one user removed: packages they deleted and jobs they disabled. With "u1"
    // given, a job disabled by "u2" or with no name recorded stays, and one disabled by "u1" goes.
    // The NULL tests are needed because `<>` is not true for NULL.
    if (!f.omit_delete_by.empty()) {
      q.Where("(`package`.`deleted_by` <> ? OR `package`.`deleted_by` IS NULL)", f.omit_delete_by)
          .Where("(" + std::string(kNotDisabled) +
                     " OR (`package_job`.`is_disable` = 1 AND (`package_job`.`disable_by` <> ? OR "
                     "`package_job`.`disable_by` IS NULL)))",
                 f.omit_delete_by);
    } else {
      q.Where(kNotDisabled);
    }
  }
  // Newest jobs come first when no usable sort column was given, including when sortTerm rejected
  // the name.
  if (!ordered) q.OrderBy("-create_at");
  return q;
}

}  // namespace

platform::Status PackageJob::Disable(Executor& db, const std::string& by, int64_t now) {
  // The fields change before the write, so the object shows the job as disabled even if the update
  // fails.
  is_disable = true;
  disable_at = now;
  disable_by = by;
  return Done(PackageJobTable().UpdateColumns(db, *this, {"is_disable", "disable_at", "disable_by"}));
}

platform::Result<PackageJob> GetPackageJob(Executor& db, const std::string& user_id, const std::string& package_id,
                                           int operation) {
  // Only soft deletion is filtered; a disabled job is still returned, so the caller must check
  // is_disable.
  return OneOrNotExist(jobOf(user_id, package_id, operation).Eq("is_deleted", false).One(db));
}

platform::Result<PackageJob> GetPackageJobUnscoped(Executor& db, const std::string& user_id,
                                                   const std::string& package_id, int operation) {
  return OneOrNotExist(jobOf(user_id, package_id, operation).One(db));
}

platform::Result<PackageJob> GetUploadPackageJob(Executor& db, const std::string& package_id) {
  return OneOrNotExist(
      PackageJobTable().Find().Eq("package_id", package_id).Eq("operation", 1).Eq("is_deleted", false).One(db));
}

platform::Result<PackageJob> GetUploadPackageJobUnscoped(Executor& db, const std::string& package_id) {
  return OneOrNotExist(PackageJobTable().Find().Eq("package_id", package_id).Eq("operation", 1).One(db));
}

platform::Result<std::vector<PackageJob>> GetDownloadPackageJobs(Executor& db, const std::string& package_id) {
  return PackageJobTable().Find().Eq("package_id", package_id).Eq("operation", 2).Eq("is_disable", false).All(db);
}

platform::Result<int64_t> CountUnFinishedDownloadPackageJobs(Executor& db, const std::string& package_id) {
  return PackageJobTable()
      .Find()
      .Eq("package_id", package_id)
      .Eq("operation", 2)
      .Where("`package_job`.`state` <> ?", kPackageJobFinished)
      .Where(kNotDisabled)
      .Count(db);
}

platform::Result<std::vector<PackageJob>> GetPackageJobs(Executor& db, const PackageJobFilter* filter,
                                                         Pagination* page) {
  // Stands in for a null filter, so both cases run through the same conditions.
  const PackageJobFilter empty;
  auto q = genSessByPackageJobFilter(filter != nullptr ? *filter : empty, NowUnix());
  if (page != nullptr) {
    // Counted before Limit is set, so total_num covers all matches and not one page. A failed
    // count gives 0 and the page is still read.
    auto n = q.Count(db);
    page->total_num = n.ok() ? *n : 0;
    q.Limit(page->per_size, page->Offset());
  }
  return q.All(db);
}

platform::Status ResetPackageJob(Executor& tx, const std::string& user_id, const std::string& package_id, int operation,
                                 bool new_create_time, int64_t now) {
  auto q = jobOf(user_id, package_id, operation);
  // Lifts deletion and disabling along with the progress, so a job removed earlier is visible
  // again.
  q.Set("is_deleted", false)
      .Set("is_disable", false)
      .Set("disable_by", "")
      .Set("disable_at", platform::db::kNull)
      .Set("start_at", platform::db::kNull)
      .Set("finish_at", platform::db::kNull)
      .Set("finish_all_at", platform::db::kNull)
      .Set("state", kPackageJobNew);
  // Moving create_at puts the job at the top of lists in default order; otherwise it keeps its
  // place.
  if (new_create_time) q.Set("create_at", Time{now});
  return Done(q.Update(tx));
}

platform::Status PackageJobsSoftDelete(Executor& tx, const std::string& package_id, int64_t now) {
  // Marks the package's jobs of every user and operation; the rows stay readable through the
  // unscoped getters.
  return Done(PackageJobTable()
                  .Find()
                  .Eq("package_id", package_id)
                  .Set("is_deleted", true)
                  .Set("deleted_at", Time{now})
                  .Update(tx));
}

platform::Status PackageJobsDelete(Executor& tx, const std::string& package_id) {
  return Done(PackageJobTable().Find().Eq("package_id", package_id).Delete(tx));
}

platform::Result<std::vector<PackageJob>> GetUploadPackageJobsForExpiresAfterDownload(Executor& db,
                                                                                      const Pagination* page) {
  // Selects upload jobs in the finished-all state whose package sets a delay after download. No
  // time is compared here, so whether the delay has run out is left to the caller.
  auto q = PackageJobTable()
               .Find()
               .Join(kJoinPackage)
               .Where(
                   "`package_job`.`operation` = 1 AND `package_job`.`is_deleted` = ? AND "
                   "`package_job`.`state` = ? AND `package`.`expires_after_download` <> 0",
                   false, kPackageJobFinishedAll);
  return AllLimited(db, std::move(q), page);
}

}  // namespace transfer::models
