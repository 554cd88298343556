// Archive copies: row conversion, task figures and the one transaction.
#include "transfer/service/core/archive.h"

#include <algorithm>
#include <set>

#include "osvik/utils/log/log.h"
#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"

namespace transfer::core {

namespace {

// Characters a VARCHAR(255) of the archive tables keeps.
constexpr size_t kArchiveTextChars = 255;

// The first `chars` UTF-8 characters of s (continuation bytes are not counted).
std::string cutChars(const std::string& s, size_t chars) {
  // Cuts in front of a lead byte, so a multi-byte character is never split. With chars = 2 and
  // "aéb" (4 bytes, é taking two), n is 1 after a and 2 after é; the continuation byte at i = 2 is
  // skipped by the mask test, and b at i = 3 finds n == 2, which returns the first 3 bytes, "aé".
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) return s.substr(0, i);
  }
  // Reached when s has no more than `chars` characters, the empty string included.
  return s;
}

// The live row's id and its create and update times go into package_id, package_create_at and
// package_update_at. A field added to the live row is lost at real deletion unless it is copied
// here too.
models::PackageArchive packageArchive(const models::Package& p, const std::string& project_name) {
  models::PackageArchive a;
  a.package_id = p.id;
  a.title = p.title;
  a.notes = p.notes;
  a.num_files = p.num_files;
  a.size = p.size;
  a.origin_size = p.origin_size;
  a.expires = p.expires;
  a.expires_after_download = p.expires_after_download;
  a.is_closed = p.is_closed;
  a.is_broken = p.is_broken;
  a.is_deleted = p.is_deleted;
  a.is_content_deleted = p.is_content_deleted;
  a.is_downloadable = p.is_downloadable;
  a.downloadable_at = p.downloadable_at;
  a.deleted_by = p.deleted_by;
  a.deleted_at = p.deleted_at;
  a.real_delete_expires = p.real_delete_expires;
  a.project_id = p.project_id;
  a.project_name = project_name;
  a.package_create_at = p.create_at;
  a.package_update_at = p.update_at;
  return a;
}

// Same scheme as packageArchive: the live id becomes file_id and the live times get the file_
// prefix. project_name must already be cut to the column, as ArchivePackage does once for both
// kinds of copy.
models::FileArchive fileArchive(const models::File& f, const std::string& project_name) {
  models::FileArchive a;
  a.file_id = f.id;
  a.package_id = f.package_id;
  a.name = f.name;
  a.path = f.path;
  a.type = f.type;
  a.size = f.size;
  a.mode = f.mode;
  a.path_abs = f.path_abs;
  a.composition = f.composition;
  a.origin_size = f.origin_size;
  a.num_segs = f.num_segs;
  a.seg_avg_size = f.seg_avg_size;
  a.storage = f.storage;
  a.storage_mode = f.storage_mode;
  a.encryption_type = f.encryption_type;
  a.encryption_block_size = f.encryption_block_size;
  a.digest_method = f.digest_method;
  a.digest = f.digest;
  a.project_id = f.project_id;
  a.project_name = project_name;
  a.file_create_at = f.create_at;
  a.file_update_at = f.update_at;
  return a;
}

models::PackageJobArchive packageJobArchive(const models::PackageJob& j) {
  models::PackageJobArchive a;
  a.package_job_id = j.id;
  a.package_id = j.package_id;
  a.operation = j.operation;
  a.user_id = j.user_id;
  a.state = j.state;
  a.is_read = j.is_read;
  a.start_at = j.start_at;
  a.finish_at = j.finish_at;
  a.finished_times = j.finished_times;
  a.finish_all_at = j.finish_all_at;
  a.is_deleted = j.is_deleted;
  a.deleted_at = j.deleted_at;
  a.is_disable = j.is_disable;
  a.disable_by = j.disable_by;
  a.disable_at = j.disable_at;
  a.package_job_create_at = j.create_at;
  a.package_job_update_at = j.update_at;
  return a;
}

// Stops at the first row that fails. The status must be returned from the Transact body by the
// caller, because that is what undoes the rows inserted before it.
template <class R>
platform::Status insertAll(platform::db::Tx& tx, const platform::db::Table<R>& table, std::vector<R>& rows,
                           const std::string& package_id) {
  for (auto& r : rows) {
    if (auto s = table.Insert(tx, r); !s.ok()) {
      OSVIK_ERRORF("package archive %s: insert into %s: %s\n", package_id, table.name(), s);
      return s;
    }
  }
  return {};
}

}  // namespace

models::FileJobArchive FileJobArchiveOf(const models::FileJob& job, const std::vector<models::Task>& tasks) {
  models::FileJobArchive a;
  a.file_job_id = job.id;
  a.file_id = job.file_id;
  a.operation = job.operation;
  a.user_id = job.user_id;
  a.package_id = job.package_id;
  a.start_at = job.start_at;
  a.finish_at = job.finish_at;
  a.finished_size = job.finished_size;
  a.state = job.state;
  a.segs_state_bitmap = job.segs_state_bitmap;
  a.checked = job.checked;
  a.finished_times = job.finished_times;
  a.file_job_create_at = job.create_at;
  a.file_job_update_at = job.update_at;

  // The mean is taken over tasks that report an average, not over tasks_count: averages of 100, 0
  // and 201 give 301 / 2 = 150, while all three tasks are counted.
  uint64_t avg_sum = 0, avg_n = 0;
  std::set<std::string> seen;
  for (const auto& t : tasks) {
    // A task still in the created state adds nothing at all: no count, no bitrate and no address.
    if (t.state == models::kTaskCreated) continue;
    ++a.tasks_count;
    if (t.max_bitrate != 0) a.max_bitrate = std::max(a.max_bitrate, t.max_bitrate);
    // A min_bitrate of 0 in the copy stands for "none seen yet", so the first non-zero value is
    // taken as it is: 500, 0, 300 gives 500, 500, then 300.
    if (t.min_bitrate != 0 && (a.min_bitrate == 0 || t.min_bitrate < a.min_bitrate)) a.min_bitrate = t.min_bitrate;
    if (t.avg_bitrate != 0) {
      avg_sum += t.avg_bitrate;
      ++avg_n;
    }
    // insert().second is false for an address already seen, which keeps the list distinct. An
    // address is remembered before its length is checked, so one that did not fit is not measured
    // again.
    if (t.peer_ip.empty() || !seen.insert(t.peer_ip).second) continue;
    // The length the list would have, with the comma that precedes every address but the first.
    // With 240 characters held, an address of 14 makes 255 and fits; one of 15 makes 256 and is
    // left out, yet a shorter one later may still go in.
    size_t grown = a.peer_ips.size() + (a.peer_ips.empty() ? 0 : 1) + t.peer_ip.size();
    if (grown > kArchiveTextChars) continue;  // a cut address would be a wrong one
    if (!a.peer_ips.empty()) a.peer_ips += ",";
    a.peer_ips += t.peer_ip;
  }
  if (avg_n != 0) a.avg_bitrate = avg_sum / avg_n;
  return a;
}

models::FileJobArchive ConvertToFileJobArchive(const models::FileJob& job, platform::db::Executor& tx) {
  // No state is set in the filter, so tasks of every state are read and FileJobArchiveOf does the
  // selection.
  models::TaskFilter filter;
  filter.user_id = job.user_id;
  filter.file_id = job.file_id;
  filter.operation = job.operation;
  auto tasks = models::GetTasks(tx, filter);
  if (!tasks.ok()) {
    OSVIK_ERRORF("package archive %s: tasks of file job %s: %s\n", job.package_id, job.id, tasks.status());
    // The status is not passed on, so a failed task read does not by itself stop the package from
    // being archived; the job's own columns are still copied.
    return FileJobArchiveOf(job, {});
  }
  return FileJobArchiveOf(job, *tasks);
}

platform::Result<ArchiveResult> ArchivePackage(platform::db::Db& db, const std::string& package_id,
                                               const ProjectNameFn& project_name) {
  OSVIK_INFOF("package archive start, package_id:%s\n", package_id);
  // The unscoped read also finds a soft-deleted package, which is the usual state of one about to
  // be really deleted. A missing row is returned without an error in the log.
  auto package = models::GetPackageUnscoped(db, package_id);
  if (!package.ok()) {
    if (!models::IsNotExist(package.status())) {
      OSVIK_ERRORF("package archive %s: read package: %s\n", package_id, package.status());
    }
    return package.status();
  }
  std::string name = project_name ? cutChars(project_name(package->project_id), kArchiveTextChars) : "";

  // Set inside the transaction body through the reference capture, and handed out only when the
  // transaction succeeded.
  ArchiveResult result = ArchiveResult::kCopied;
  auto s = db.Transact([&](platform::db::Tx& tx) -> platform::Status {
    // Makes a repeated call harmless. The archive_package row commits together with the other
    // three kinds of copy, so finding it proves that all of them are there.
    auto existing = models::PackageArchiveTable().Find().Eq("package_id", package_id).Count(tx);
    if (!existing.ok()) {
      OSVIK_ERRORF("package archive %s: read archive_package: %s\n", package_id, existing.status());
      return existing.status();
    }
    if (*existing != 0) {
      result = ArchiveResult::kExisting;
      return {};
    }
    auto files = models::GetPackageFiles(tx, package_id);
    auto package_jobs = models::PackageJobTable().Find().Eq("package_id", package_id).All(tx);
    auto file_jobs = models::FileJobTable().Find().Eq("package_id", package_id).All(tx);
    // All three results are checked before one of them is dereferenced below; the first failure in
    // this order is the one returned.
    for (const platform::Status& read : {files.status(), package_jobs.status(), file_jobs.status()}) {
      if (!read.ok()) {
        OSVIK_ERRORF("package archive %s: read live rows: %s\n", package_id, read);
        return read;
      }
    }

    std::vector<models::PackageArchive> pkg{packageArchive(*package, name)};
    std::vector<models::FileArchive> file_rows;
    for (const auto& f : *files) file_rows.push_back(fileArchive(f, name));
    std::vector<models::PackageJobArchive> job_rows;
    for (const auto& j : *package_jobs) job_rows.push_back(packageJobArchive(j));
    std::vector<models::FileJobArchive> file_job_rows;
    // The job's tasks are read on the same transaction, and all copies are built in memory before
    // the first insert.
    for (const auto& j : *file_jobs) file_job_rows.push_back(ConvertToFileJobArchive(j, tx));

    if (auto st = insertAll(tx, models::PackageArchiveTable(), pkg, package_id); !st.ok()) return st;
    if (auto st = insertAll(tx, models::FileArchiveTable(), file_rows, package_id); !st.ok()) return st;
    if (auto st = insertAll(tx, models::PackageJobArchiveTable(), job_rows, package_id); !st.ok()) return st;
    return insertAll(tx, models::FileJobArchiveTable(), file_job_rows, package_id);
  });
  if (!s.ok()) return s;
  return result;
}

}  // namespace transfer::core
