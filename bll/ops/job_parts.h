// The job steps the package and file operations share: the package's files
// listed once for the finished-size sums, the sums of a sender and of a
// receiver, and the file job shown for a user who has not started a file
// yet (made from his package job).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/ops/items.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

// The package's files in id order, listed on first use and kept for the
// caller's request. A failing listing is logged at `level` with
// `failure_format` (one %s: the error) and reads as no files.
class PackageFiles {
 public:
  PackageFiles(domain::repos::IFileRepo& files, std::string package_id, int level, const char* failure_format)
      : files_(&files), package_id_(std::move(package_id)), level_(level), failure_format_(failure_format) {}
  const std::vector<domain::models::File>& Get();

 private:
  domain::repos::IFileRepo* files_;
  std::string package_id_;
  int level_;
  const char* failure_format_;
  std::optional<std::vector<domain::models::File>> rows_;
};

// The finished bytes of the upload file jobs of `files`; a file without
// one (or whose lookup fails, logged with `failure_format`) adds nothing.
int64_t SenderFinishedSize(domain::repos::IFileJobRepo& jobs, const std::vector<domain::models::File>& files,
                           const char* failure_format);
// The same over `user_id`'s download file jobs.
int64_t ReceiverFinishedSize(domain::repos::IFileJobRepo& jobs, const std::vector<domain::models::File>& files,
                             const std::string& user_id, const char* failure_format);

// The file job of a user who has not started `file_id`: user, operation and
// package of his package job, state 0, everything else empty or zero.
domain::models::FileJob ImpliedFileJob(const domain::models::PackageJob& package_job, const std::string& file_id);

// The user, or nothing when the lookup fails for any reason.
std::optional<domain::models::User> UserOrNone(domain::repos::IUserRepo& users, const std::string& user_id);

// The sender's file job of `file` with its user: the file's upload job, or,
// where it has none or the lookup fails, the one implied by `upload`.
FileJobItem SenderFileJob(domain::repos::IFileJobRepo& jobs, domain::repos::IUserRepo& users,
                          const domain::models::File& file, const domain::models::PackageJob& upload);
// A receiver's: his download job of `file`, or the one implied by
// `download`.
FileJobItem ReceiverFileJob(domain::repos::IFileJobRepo& jobs, domain::repos::IUserRepo& users,
                            const domain::models::File& file, const domain::models::PackageJob& download);

}  // namespace bll::ops
