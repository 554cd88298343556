// Package creation and the addition of files.
#include "transfer/service/core/package_creation.h"

#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"

namespace transfer::core {

// Stores packages and their files together with the jobs of the people involved, and announces the
// changes through the package-job hub after the rows are stored. CreatePackage and addFiles each
// wrap their inserts in one transaction and share insertFiles, which fills in ids and segment
// data. PackageAddFiles works under the upload job's lock: it checks the package's state and
// limit, calls addFiles, then recomputes the sizes and the close flag from the stored files and
// writes them in a separate update.
platform::Status ErrAlreadyReceiver() { return {platform::Code::kConflict, "user has already been a receiver"}; }

PackageCreation::PackageCreation(CoreDeps deps, PackageJobManage* package_jobs, TaskManage* tasks)
    : deps_(std::move(deps)), package_jobs_(package_jobs), tasks_(tasks) {}

// Changes the caller's vector in place, so the files carry their ids and segment data when they
// are announced later. The first failure ends the loop and is returned, and the caller's
// transaction takes back the rows inserted before it.
platform::Status PackageCreation::insertFiles(platform::db::Executor& tx, const models::Package& package,
                                              std::vector<models::File>& files, int first,
                                              const models::Unpacker& unpacker) {
  for (size_t i = 0; i < files.size(); ++i) {
    models::File& f = files[i];
    if (f.id.empty()) {
      // Indexes carry on from the files the package already holds: with first 3, the second new
      // file is generated from index 4. A file that arrives with an id keeps it.
      auto id = unpacker.GenerateFileId(package.id, first + static_cast<int>(i));
      if (!id.ok()) return id.status();
      f.id = *id;
    }
    // A file of size 0 has no segments, so both checks are skipped and its segment fields stay as
    // the caller gave them.
    if (f.size != 0) {
      // The limit is tested on the count, before the list of segments is generated.
      if (unpacker.SegmentCount(f.size) > models::Unpacker::kMaxSegments) return models::ErrFileTooLarge();
      auto segs = unpacker.GenerateSegments(f.id, f.size);
      if (segs.empty()) return {platform::Code::kInternal, "no segments for file " + f.id};
      f.seg_avg_size = segs.front();
      f.num_segs = static_cast<int>(segs.size());
    }
    f.package_id = package.id;
    f.project_id = package.project_id;
    if (auto s = models::FileTable().Insert(tx, f); !s.ok()) return s;
  }
  return {};
}

platform::Status PackageCreation::CreatePackage(const std::string& uploader_id, models::Package& package,
                                                std::vector<models::File>& files,
                                                const std::vector<std::string>& receiver_ids,
                                                const models::Unpacker& unpacker) {
  auto s = deps_.db->Transact([&](platform::db::Tx& tx) -> platform::Status {
    if (package.id.empty()) package.id = unpacker.GeneratePackageId(uploader_id, package.title, package.notes);
    package.size = package.origin_size = 0;
    for (const auto& f : files) {
      package.size += f.size;
      package.origin_size += f.origin_size;
    }
    // A negative num_files is taken as 0, so a package with no files and num_files 0 or -1 is
    // stored closed. With num_files 3 and two files the flag stays as the caller set it, since
    // this line never clears it.
    if (files.size() == static_cast<size_t>(std::max(package.num_files, 0))) package.is_closed = true;
    if (auto st = models::PackageTable().Insert(tx, package); !st.ok()) return st;
    if (auto st = insertFiles(tx, package, files, 0, unpacker); !st.ok()) return st;
    models::PackageJob up;
    up.id = mirel::GetMongoObjectId();
    up.package_id = package.id;
    up.operation = kOperationUpload;
    up.user_id = uploader_id;
    up.is_read = true;
    if (auto st = models::PackageJobTable().Insert(tx, up); !st.ok()) return st;
    for (const auto& r : receiver_ids) {
      models::PackageJob down;
      down.id = mirel::GetMongoObjectId();
      down.package_id = package.id;
      down.operation = kOperationDownload;
      down.user_id = r;
      if (auto st = models::PackageJobTable().Insert(tx, down); !st.ok()) return st;
    }
    return {};
  });
  if (!s.ok()) return s;
  // Announced only once the transaction has succeeded, so nobody hears of a package that was not
  // stored.
  package_jobs_->NotifyCreate(uploader_id, package.id, kOperationUpload);
  for (const auto& r : receiver_ids) package_jobs_->NotifyCreate(r, package.id, kOperationDownload);
  return {};
}

// Needs the upload job's lock, which PackageAddFiles holds: the count read here is the first index
// for the new file ids, and another addition in between could start from the same number.
platform::Status PackageCreation::addFiles(const std::string& package_id, std::vector<models::File>& files,
                                           const models::Unpacker& unpacker) {
  auto s = deps_.db->Transact([&](platform::db::Tx& tx) -> platform::Status {
    auto package = models::GetPackage(tx, package_id);
    if (!package.ok()) return package.status();
    auto n = models::CountPackageFiles(tx, package_id);
    if (!n.ok()) return n.status();
    return insertFiles(tx, *package, files, static_cast<int>(*n), unpacker);
  });
  if (!s.ok()) return s;
  auto receivers = models::GetDownloadPackageJobs(*deps_.db, package_id);
  if (!receivers.ok()) return receivers.status();
  std::vector<std::string> ids;
  ids.reserve(receivers->size());
  for (const auto& r : *receivers) ids.push_back(r.user_id);
  package_jobs_->NotifyAddFiles(package_id, ids, kOperationDownload, files);
  return {};
}

platform::Status PackageCreation::PackageAddFiles(const PackageJob& upload_job, std::vector<models::File>& files,
                                                  const models::Unpacker& unpacker) {
  const auto& u = upload_job.row;
  // Only the user and package ids are taken from upload_job. The package row is read again under
  // the lock, so the checks below see its current state.
  return package_jobs_->SafeDo(u.user_id, u.package_id, kOperationUpload, [&](PackageJob&) -> platform::Status {
    auto& db = *deps_.db;
    auto package = models::GetPackage(db, u.package_id);
    if (!package.ok()) return package.status();
    bool changed = false;
    // Stays -1 for an empty list; the close test below then succeeds on files.empty() and does not
    // look at it.
    int64_t count = -1;
    if (!files.empty()) {
      if (package->is_closed) return models::ErrPackageIsClosed();
      auto n = models::CountPackageFiles(db, package->id);
      if (!n.ok()) return n.status();
      // With num_files 5 and 3 files stored, two more pass and three are refused before anything
      // is inserted.
      if (*n + static_cast<int64_t>(files.size()) > package->num_files) return models::ErrPackageAddTooManyFiles();
      if (auto s = addFiles(package->id, files, unpacker); !s.ok()) return s;
      // A failed count or sum must not store a wrong size or close flag.
      auto stored = models::CountPackageFiles(db, package->id);
      if (!stored.ok()) return stored.status();
      auto size = models::SumPackageFileSize(db, package->id, /*use_origin_size=*/false);
      if (!size.ok()) return size.status();
      auto origin = models::SumPackageFileSize(db, package->id, /*use_origin_size=*/true);
      if (!origin.ok()) return origin.status();
      count = *stored;
      package->size = *size;
      package->origin_size = *origin;
      changed = true;
    }
    if ((files.empty() || count == package->num_files) && !package->is_closed) {
      package->is_closed = true;
      changed = true;
    }
    // Reached with nothing changed when an empty list meets a package that is already closed; the
    // call succeeds without a write.
    if (!changed) return {};
    // Naming the columns limits the write to the three fields this method may have changed.
    auto n = models::PackageTable().UpdateColumns(db, *package, {"size", "origin_size", "is_closed"});
    return n.ok() ? platform::Status() : n.status();
  });
}

}  // namespace transfer::core
