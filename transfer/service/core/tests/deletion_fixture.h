// The fixture of the deletion tests: the core test fixture plus, for each
// service instance, the package deletion, the delayed real deletion and the
// package-expiry schedule wired as the service's start-up wires them, a
// recording package-job watcher of deletions, and two zones scripted on the
// fake server.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/service/core/package_delete.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/core/package_expires_by_poll.h"
#include "transfer/service/core/real_delete.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {

// Keeps a copy of every deletion context it is handed; thread-safe.
class DeletionRecorder : public PackageJobWatcher {
 public:
  void OnPackageDeleteWithContext(const PackageDeletionContext& ctx) override;
  std::vector<PackageDeletionContext> All() const;

 private:
  mutable std::mutex mu_;
  std::vector<PackageDeletionContext> contexts_;
};

struct DeletionOptions {
  PackageDeleteOptions deletes{/*use_manage_rpc=*/true};
  PackageDeletionOptions real;
  PackageExpiresByPollOptions expiry;
};

// The deletion side of one instance over an Engines. Members go in reverse
// order, so the deletion's notify threads end before its watchers go.
struct Deletion {
  Deletion(const CoreDeps& deps, Engines& engines, DeletionOptions options);
  ~Deletion();

  Engines& engines;
  DeletionRecorder recorder;
  PackageExpiresManage expires_hub;
  PackageExpiresByPoll expiry;
  PackageDeletion real;
  PackageDeleteManage deleter;
};

class DeletionTest : public CoreTest {
 protected:
  static inline const std::string kZoneB = Id('c', 2);
  static inline const std::string kNode = Id('f', 1);

  void SetUp() override;
  void TearDown() override;

  // The deletion side of the first instance, made in SetUp with Options().
  Deletion& del() { return *del_; }
  // Options of every instance: archive on, hosted mode, ids due retried
  // 60 s later, no pause between reload pages, timers off (tests call the
  // checks themselves unless they set an interval).
  static DeletionOptions Options();
  // Another instance over the same database and Redis, with its own engines.
  struct Instance {
    std::unique_ptr<Engines> engines;
    std::unique_ptr<Deletion> deletion;
  };
  Instance NewDeletionInstance(DeletionOptions options);

  // "fs://<zone>/<node>/st/<name>"
  static std::string StorageUrl(const std::string& zone, const std::string& name);
  // Creates a package like `proto` (project, title; expires and delays as
  // given) with one file per size, stored on `zone` unless it is empty, and
  // these receivers; returns its id.
  std::string MakeStoredPackage(models::Package proto, const std::vector<uint64_t>& sizes,
                                const std::vector<std::string>& receivers, const std::string& zone);
  // Uploads (op 1) or downloads (op 2) a whole file through task reports; a
  // download is confirmed.
  void Transfer(const std::string& user, const models::File& f, int op);

  // Inserts an upload task row of `file` by the uploader, on kZone unless
  // t names a zone, with a fresh id (stored back); the other fields as in t.
  std::string InsertTask(const models::File& file, models::Task t);

  // Soft-deletes through the first instance and waits for its zone
  // requests and notifications.
  platform::Status Delete(const std::string& package_id, const std::string& by);
  int64_t CountRows(const std::string& table, const std::string& package_id);
  // Runs SQL on the test's database; fails the test on error.
  void Sql(const std::string& sql);

 private:
  std::unique_ptr<Deletion> del_;
  int tasks_ = 0;
};

}  // namespace transfer::core::core_testing
