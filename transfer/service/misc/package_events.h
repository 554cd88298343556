// Per-user package event queues: as a package-job watcher, turns package-job
// events into small event records; one consumer completes each record
// (project id, the downloading user's name) and appends it to the owner's
// Redis list, which lives 1800 s after its last push. A client's poll takes
// the whole list (GetPackageEvents): each event is delivered once.
//
// Redis key: "zerin:user:<user id>:pkgevents", a list of Event JSON texts,
// oldest first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/db/db.h"
#include "transfer/msg/manage.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/serial_queue.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::misc {

inline constexpr int64_t kPackageEventsTtl = 1800;  // seconds after the last push
inline constexpr size_t kPackageEventsQueue = 1000;

// Event types.
inline constexpr char kEvNew[] = "new";
inline constexpr char kEvAddFiles[] = "add_files";
inline constexpr char kEvStartDownloading[] = "start_downloading";
inline constexpr char kEvFinishDownloading[] = "finish_downloading";
inline constexpr char kEvFinishedAll[] = "finished_all";
inline constexpr char kEvDeleted[] = "deleted";
inline constexpr char kEvExpired[] = "expired";

// JSON keys in field order; optional members are left out when absent.
struct PackageEvent {
  std::string package_id;                           // "package_id"
  std::string project_id;                           // "project_id"
  int operation = 0;                                // "operation": the owner's side, 1 sender, 2 recipient
  std::string type;                                 // "type"
  std::vector<std::string> add_files;               // "add_files", left out when empty
  std::optional<msg::UserInfo> start_downloading;   // "start_downloading"
  std::optional<msg::UserInfo> finish_downloading;  // "finish_downloading"
  std::optional<int> expired_soon;                  // "expired_soon"
};

struct Event {
  std::string topic;                // "topic": empty in the queue
  int64_t time = 0;                 // "time", Unix seconds
  std::optional<PackageEvent> pkg;  // "pkg", left out when absent
};

std::string EncodeEvent(const Event& ev);
// kInvalid for text that is not an Event's JSON object.
[[nodiscard]] platform::Status DecodeEvent(const std::string& text, Event* ev);

// Thread-safe.
class PackageEventManage final : public core::PackageJobWatcher {
 public:
  // db, manage: not owned, outlive this object; manage may be null (no
  // names). Starts the consumer.
  PackageEventManage(platform::db::Db* db, std::shared_ptr<osvik::cache::RedisPool> redis, const rpc::Manage* manage,
                     WatcherOptions options = {});
  // Stores what is still queued, then ends the consumer.
  ~PackageEventManage() override;

  // Pops the user's whole list (one connection, LPOP until empty or an
  // error), oldest first; elements that do not decode are skipped (and
  // gone). Never fails: Redis trouble yields what was popped so far.
  std::vector<Event> GetPackageEvents(const std::string& user_id);

  // Blocks until every record queued so far is stored.
  void WaitIdle() {
    hand_over_.WaitIdle();
    queue_.WaitIdle();
  }
  // queued: records handed to the consumer; failed: records lost to Redis.
  Counts counts() const { return counters_.Get(); }

  static std::string Key(const std::string& user_id) { return "zerin:user:" + user_id + ":pkgevents"; }

  // PackageJobWatcher: each builds its events and queues them, waiting
  // while 1000 records wait.
  void OnPackageBecomeDownloadable(const core::PackageJob& upload_job) override;
  void OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) override;
  void OnPackageJobAddFiles(const std::string& package_id, const std::vector<std::string>& receivers, int operation,
                            const std::vector<models::File>& files) override;
  void OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) override;
  void OnPackageJobFinish(const core::PackageJob& job) override;
  void OnPackageJobFinishAll(const core::PackageJob& upload_job) override;
  void OnPackageJobStart(const core::PackageJob& job) override;
  void OnPackageReceiversRemoved(const std::string& package_id, const std::vector<std::string>& user_ids,
                                 const std::string& by_user_id) override;

 private:
  struct Record {
    std::string user_id;
    Event ev;
  };
  void put(const std::string& user_id, int64_t time, PackageEvent pe);
  // Start or finish of a recipient, for the sender's list.
  void downloadEvent(const core::PackageJob& job, const char* type, int64_t time);
  // Project id and the user's name; the first failure ends the filling.
  platform::Status fillInfo(PackageEvent& pe);
  void store(Record& r);

  platform::db::Db* db_;
  std::shared_ptr<osvik::cache::RedisPool> redis_;
  const rpc::Manage* manage_;
  WatcherOptions options_;
  Counters counters_;
  SerialQueue<Record> queue_;  // its consumer uses the members above
  // Events on their way into queue_, in order: the package-job watchers
  // run under the hub's mutex and never wait.
  SerialQueue<Record> hand_over_;  // last: it feeds queue_
};

}  // namespace transfer::misc
