// What a package holds and who receives it: creating a package with its
// first files, the uploader's job and one job per receiver; adding files
// until the declared number closes it; adding and removing receivers while
// keeping the uploader's job consistent (100: finished by every active
// receiver). Changes are announced through the package-job hub.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/models/unpack.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/package_job_manage.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::core {

// Adding a user who already receives the package.
platform::Status ErrAlreadyReceiver();

class PackageCreation {
 public:
  // Engines not owned; they outlive this object.
  PackageCreation(CoreDeps deps, PackageJobManage* package_jobs, TaskManage* tasks);

  // Stores the package, its files (ids and segments from `unpacker`), the
  // uploader's job (is_read) and one download job per receiver, all in one
  // transaction, and announces OnPackageJobCreate for the uploader, then
  // each receiver. The package's sizes are the files' sums; it is closed
  // when it comes with exactly num_files files. Any failure stores nothing
  // and announces nothing (a receiver given twice breaks the unique key of
  // package jobs). On success the rows carry their ids and derived fields.
  [[nodiscard]] platform::Status CreatePackage(const std::string& uploader_id, models::Package& package,
                                               std::vector<models::File>& files,
                                               const std::vector<std::string>& receiver_ids,
                                               const models::Unpacker& unpacker);

  // Under the upload job's lock: adds files to an open package
  // (ErrPackageIsClosed otherwise; ErrPackageAddTooManyFiles beyond
  // num_files, nothing stored), announces OnPackageJobAddFiles, then sets
  // the package's sizes and closes it once it holds num_files files. An
  // empty list just closes it. A failure to count or sum the stored files
  // is returned and leaves the package row as it was.
  [[nodiscard]] platform::Status PackageAddFiles(const PackageJob& upload_job, std::vector<models::File>& files,
                                                 const models::Unpacker& unpacker);

  // Adds, then removes receivers (a user failing either is logged and
  // skipped), announces OnPackageJobCreate per added user and
  // OnPackageReceiversRemoved, then under the upload job's lock: a
  // successful addition takes it out of 100, a removal that leaves no
  // active receiver unfinished puts a finished upload job into 100, each
  // announced in that order. A removed receiver's unended tasks are stopped
  // on their zones and force-ended; only ended task rows are deleted.
  // Always succeeds.
  [[nodiscard]] platform::Status PackageModifyRecipients(const PackageJob& upload_job,
                                                         const std::vector<std::string>& add_ids,
                                                         const std::vector<std::string>& remove_ids,
                                                         const std::string& by_user_id);

 private:
  // Inserts the files of one package in order, file ids from index `first`.
  platform::Status insertFiles(platform::db::Executor& tx, const models::Package& package,
                               std::vector<models::File>& files, int first, const models::Unpacker& unpacker);
  platform::Status addFiles(const std::string& package_id, std::vector<models::File>& files,
                            const models::Unpacker& unpacker);
  platform::Status addReceiver(const std::string& package_id, const std::string& user_id);
  platform::Status removeReceiver(const std::string& package_id, const std::string& user_id,
                                  const std::string& by_user_id);

  CoreDeps deps_;
  PackageJobManage* package_jobs_;
  TaskManage* tasks_;
};

}  // namespace transfer::core
