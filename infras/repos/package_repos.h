// Read-only views of the transfer service's package, file, package-job and
// file-job rows in [db_zerin]. Package and package-job rows are read
// whatever their soft-deletion state, except by PackageJobRepo::Get. A
// file read by id is cached under "file-<id>".
#pragma once

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

class FileRepo final : public domain::repos::IFileRepo {
 public:
  // REQUIRES: db outlives the repository.
  explicit FileRepo(platform::db::Db& db) : db_(db) {}
  // Filter on id and name; with a user id the files of that user's jobs
  // (of the operation, when one is given).
  domain::repos::List<domain::models::File> Find(const domain::repos::FileQuery* q) override;
  domain::repos::Result<domain::models::File> GetByID(const std::string& id) override;

 private:
  platform::db::Db& db_;
};

class FileJobRepo final : public domain::repos::IFileJobRepo {
 public:
  explicit FileJobRepo(platform::db::Db& db) : db_(db) {}
  // Jobs started within [Beg, End]; name keys sort by the file's name (the
  // file table is joined for them).
  domain::repos::List<domain::models::FileJob> Find(const domain::repos::FileJobQuery* q) override;
  domain::repos::Result<domain::models::FileJob> Get(const std::string& user_id, const std::string& file_id,
                                                     int64_t operation) override;
  // Operation 1: the upload job (ErrNotFound when none); 2: every download
  // job in `others`; another value: nothing. None given: the last upload
  // job in row order and every other job in `others`.
  domain::repos::Result<domain::repos::JobsOf<domain::models::FileJob>> GetByFile(
      const std::string& file_id, std::optional<int64_t> operation) override;

 private:
  platform::db::Db& db_;
};

class PackageRepo final : public domain::repos::IPackageRepo {
 public:
  explicit PackageRepo(platform::db::Db& db) : db_(db) {}
  // Packages whose workspace and company exist; key "" or "-create_at"
  // newest first, no key oldest first, title keys by title.
  domain::repos::List<domain::models::Package> Find(const domain::repos::PackageQuery* q) override;
  domain::repos::Result<domain::models::Package> GetByID(const std::string& id) override;

 private:
  platform::db::Db& db_;
};

class PackageJobRepo final : public domain::repos::IPackageJobRepo {
 public:
  explicit PackageJobRepo(platform::db::Db& db) : db_(db) {}
  // Jobs started within [Beg, End]; with a company, the jobs on packages
  // of its workspaces; name keys sort by the package's title.
  domain::repos::List<domain::models::PackageJob> Find(const domain::repos::PackageJobQuery* q) override;
  // Soft-deleted jobs are not found here.
  domain::repos::Result<domain::models::PackageJob> Get(const std::string& user_id, const std::string& package_id,
                                                        int64_t operation) override;
  // As FileJobRepo::GetByFile.
  domain::repos::Result<domain::repos::JobsOf<domain::models::PackageJob>> GetByPackage(
      const std::string& package_id, std::optional<int64_t> operation) override;

 private:
  platform::db::Db& db_;
};

}  // namespace infras::repos
