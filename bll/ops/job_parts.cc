// Shared job steps of the package and file operations.
#include "bll/ops/job_parts.h"

#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;

// The reference points into rows_, so it is valid only while this object lives. The optional
// itself records that the listing was done, so a package with no files is not queried again
// either.
const std::vector<m::File>& PackageFiles::Get() {
  if (rows_) return *rows_;
  domain::repos::FileQuery q;
  q.package_id = package_id_;
  q.orders = {"id asc"};
  auto found = files_->Find(&q);
  if (!found.ok()) {
    OSVIK_LOGF(::osvik::log::Std(), level_, failure_format_, found.status().message());
    // An empty list is stored on failure too: later calls return it, so the query is not retried
    // and the failure is logged once per object.
    rows_.emplace();
  } else {
    rows_ = std::move(found->rows);
  }
  return *rows_;
}

// Makes one lookup per file with operation 1. Three files whose jobs hold 100 bytes, no job and 50
// bytes give 150.
int64_t SenderFinishedSize(domain::repos::IFileJobRepo& jobs, const std::vector<m::File>& files,
                           const char* failure_format) {
  int64_t sum = 0;
  for (const auto& f : files) {
    auto upload = jobs.GetByFile(f.id, 1);
    if (!upload.ok()) {
      OSVIK_WARNINGF(failure_format, upload.status().message());
      continue;
    }
    sum += upload->job.finished_size;
  }
  return sum;
}

// Unlike the sender's sum, the lookup is keyed by user as well as file, with operation 2, because
// a file can have several receivers.
int64_t ReceiverFinishedSize(domain::repos::IFileJobRepo& jobs, const std::vector<m::File>& files,
                             const std::string& user_id, const char* failure_format) {
  int64_t sum = 0;
  for (const auto& f : files) {
    auto download = jobs.Get(user_id, f.id, 2);
    if (!download.ok()) {
      OSVIK_WARNINGF(failure_format, download.status().message());
      continue;
    }
    sum += download->finished_size;
  }
  return sum;
}

m::FileJob ImpliedFileJob(const m::PackageJob& package_job, const std::string& file_id) {
  m::FileJob j;
  j.user_id = package_job.user_id;
  j.operation = package_job.operation;
  j.package_id = package_job.package_id;
  j.file_id = file_id;
  j.state = 0;
  return j;
}

std::optional<m::User> UserOrNone(domain::repos::IUserRepo& users, const std::string& user_id) {
  auto u = users.GetByID(user_id);
  if (!u.ok()) return std::nullopt;
  return std::move(u).value();
}

FileJobItem SenderFileJob(domain::repos::IFileJobRepo& jobs, domain::repos::IUserRepo& users, const m::File& file,
                          const m::PackageJob& upload) {
  FileJobItem item;
  auto own = jobs.GetByFile(file.id, 1);
  // The user is read from the chosen job, not from the package job, so a file uploaded by somebody
  // else shows that person.
  item.job = own.ok() ? own->job : ImpliedFileJob(upload, file.id);
  item.user = UserOrNone(users, item.job.user_id);
  return item;
}

FileJobItem ReceiverFileJob(domain::repos::IFileJobRepo& jobs, domain::repos::IUserRepo& users, const m::File& file,
                            const m::PackageJob& download) {
  FileJobItem item;
  auto own = jobs.Get(download.user_id, file.id, 2);
  item.job = own.ok() ? *own : ImpliedFileJob(download, file.id);
  item.user = UserOrNone(users, item.job.user_id);
  return item;
}

}  // namespace bll::ops
