// The external node scheduler of the zone ([global] use_exschd). It chooses
// the node and object-storage bucket of an upload that has no storage yet
// and the node of a download from an s3 storage, from its own view of the
// nodes (rows of the zone database's node table), the buckets (table
// bucket) and the running tasks and node caches it keeps in its own Redis
// database. The adapter watchers feed that view from the zone's node and
// task events. Two timers run while it lives: every 60 s it drops task
// records no longer refreshed, and every 600 s one zone process checks
// under a Redis lock for nodes that stopped reporting and for the case that
// no node is idle, and posts alerts (alerts.cc). It logs through its own
// logger, configured by an XML file (osvik/utils/log/xml_log.h).
//
// Records (JSON, lifetime 30 days, keys prefixed "ns_"):
//   ns_ndl_            the node list          ns_bul_          the bucket list
//   ns_nti__<node>     hash task -> rate      ns_bui__<bucket> hash task -> time
//   ns_ndi__<node>     the node's cache       ns_ndm__<node>   hash, monitoring
//   ns_bum__<bucket>   hash, monitoring       ns_ndmc_<node>   cache monitoring
//   ns_lck__<name>     locks (3 s)            ns_naa_          last alert check
// Units: bandwidths in 1024 bits per second, cache sizes in 1024 bytes,
// times in Unix seconds.
//
// Thread-safe. The object stops its timers when destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "osvik/utils/log/log.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/db.h"
#include "platform/redis/redis.h"
#include "zone/service/ex_scheduler.h"
#include "zone/service/node_watcher.h"
#include "zone/service/services.h"
#include "zone/service/task_watcher.h"

namespace node_schedule {

// Unix seconds now.
using Clock = std::function<int64_t()>;
// Runs a task in the background (alert sends); the caller does not wait.
using Spawner = std::function<void(std::function<void()>)>;

inline constexpr int kDefaultRedisDb = 10;
inline constexpr int64_t kRecordLifetimeSec = 30 * 24 * 3600;
inline constexpr int64_t kStaleTaskSec = 60;      // a task record older than this is dropped
inline constexpr int64_t kStaleCacheSec = 60;     // a cache report older than this is alerted
inline constexpr int64_t kAlertSpacingSec = 600;  // alert checks at least this far apart
inline constexpr int64_t kLockLifetimeSec = 3;
inline constexpr int kLockAttempts = 3;
inline constexpr int64_t kBucketTasksLimit = 1000000000;

// The profile ([sch_main], [sch_redis], [sch_db_zone]).
struct Profile {
  std::string log_file;          // [sch_main] log_file: the logger's XML configuration
  std::string email_list_alert;  // [sch_main] email_list_alert: "a@x,b@y"
  std::string url_alert;         // [sch_main] url_alert
  std::string redis_url;         // [sch_redis] url
  int redis_max_idles = 3;
  int redis_idle_timeout = 240;
  std::string db_url;  // [sch_db_zone] url: MySQL data source name
  int db_max_life_time = 300;
  int db_max_open_conns = 1000;
  int db_max_idle_conns = 20;
};

// Reads the profile. Errors: the file's (missing, unreadable, bad syntax),
// a missing section ("[sch_main] missing" and so on).
[[nodiscard]] platform::Result<Profile> ReadProfile(const std::string& path);

struct Options {
  Clock clock;                                     // default: the system clock
  Spawner spawn;                                   // default: a detached thread each
  std::chrono::milliseconds stale_period{60000};   // timerRemoveInvalidTask
  std::chrono::milliseconds alert_period{600000};  // timerNodeAlert
  std::chrono::milliseconds lock_retry{500};       // pause between lock attempts
  std::chrono::milliseconds alert_timeout{10000};  // of one alert POST
  int redis_db = kDefaultRedisDb;                  // the Redis database always selected
  bool start_timers = true;                        // tests drive the timers' passes themselves
};

// What getNode answers: see zone::service::ExChoice.
using Choice = zone::service::ExChoice;

// One schedulable node as the scheduler keeps it.
struct Node {
  std::string node_id;
  std::string private_ip;  // the table's addr
  std::string public_ip;
  int64_t priority = 0;
  int64_t enable = 0;
  int64_t forbidden = 0;
  int64_t rx_band_width = 0;  // the table's unit, 1,048,576 bits per second
  int64_t tx_band_width = 0;
  int64_t last_login_at = 0;
  int64_t create_at = 0;  // Unix seconds
  int64_t update_at = 0;
};

// The scheduler's record of a node's object-storage cache ("ns_ndi__").
struct NodeInfo {
  int64_t cache_size = 0;  // kilobytes used
  int64_t all_size = 0;    // kilobytes in all
  int64_t update_at_4_cache = 0;
  int64_t update_at_4_task = 0;
  int64_t is_alerted = 0;  // 1 once its stale report was alerted
  std::string node_id;
};

// One running task on a node ("ns_nti__" hash field).
struct NodeTaskInfo {
  int64_t type = 0;  // the operation
  int64_t rx_band_width = 0;
  int64_t tx_band_width = 0;
  int64_t update_at = 0;
};

class NodeSchedule : public zone::service::ExScheduler, public std::enable_shared_from_this<NodeSchedule> {
 public:
  // InitA: reads the profile, sets up the logger, opens the zone database
  // and the Redis pool (database options.redis_db, PING checked), and
  // starts both timers. Every failure is logged and returned; the zone then
  // does not start.
  [[nodiscard]] static platform::Result<std::shared_ptr<NodeSchedule>> InitA(const std::string& profile_path,
                                                                             Options options = {});
  // Over ready connections (tests). Starts the timers when asked to.
  static std::shared_ptr<NodeSchedule> Create(Profile profile, std::unique_ptr<platform::db::Db> db,
                                              platform::redis::Pool redis, std::shared_ptr<osvik::log::Logger> log,
                                              Options options);
  ~NodeSchedule() override;

  // getNode: the first node of the list (oldest first, skipping
  // skip_nodes) whose free bandwidth (limit*1024 minus its tasks' rates)
  // is at least bandwidth_kbit and, for an upload (operation 1), whose
  // cache has more than cache_kb free; for an upload also the bucket with
  // the fewest running tasks (first listed on ties). Any read failure
  // means not found.
  Choice GetNode(int64_t bandwidth_kbit, int64_t cache_kb, const std::vector<std::string>& skip_nodes,
                 const std::vector<std::string>& skip_buckets, int operation) override;

  // A keepalive's cache figures (kilobytes). False only when a write failed.
  bool NodeInfoRefresh(const std::string& node_id, int64_t cache_used_kb, int64_t cache_total_kb);
  // A running task's rate (kilobits). False when one of its two records
  // could not be written.
  bool TaskInfoRefresh(const std::string& node_id, const std::string& bucket_id, const std::string& task_id,
                       int operation, int64_t rate_kbit);
  // The task's end: its two records go. Always true.
  bool TaskInfoClose(const std::string& node_id, const std::string& bucket_id, const std::string& task_id);
  // A node came online or went offline: its records and the node list go.
  void ClearNodeCache(const std::string& node_id);

  // The cached lists, or read from the zone database (and cached when not
  // empty); the database error.
  [[nodiscard]] platform::Result<std::vector<Node>> GetNodeList();
  [[nodiscard]] platform::Result<std::vector<std::string>> GetBucketList();

  // One pass of the stale-record timer: task records of nodes and buckets
  // older than kStaleTaskSec go. A failed list read is logged and returned;
  // the timer tries again at its next period.
  [[nodiscard]] platform::Status RemoveInvalidTasks();
  // One alert check (timerNodeAlertDo).
  void TimerNodeAlertDo();
  // Posts one alert {"title","msg","email"} to url_alert in the background.
  void DoAlert(const std::string& title, const std::string& msg, const std::vector<std::string>& emails);

  // Stops and joins the timers. Idempotent.
  void Stop();

  const Profile& profile() const { return profile_; }
  osvik::log::Logger& log() { return *log_; }

 private:
  NodeSchedule(Profile profile, std::unique_ptr<platform::db::Db> db, platform::redis::Pool redis,
               std::shared_ptr<osvik::log::Logger> log, Options options);
  void startTimers();
  void runTimer(std::chrono::milliseconds period, const std::function<void()>& pass);

  // "ns_lck__<name>": a token when obtained (kLockAttempts tries).
  std::optional<std::string> lock(const std::string& name);
  void unlock(const std::string& name, const std::string& token);
  std::optional<NodeInfo> getNodeInfo(const std::string& node_id);
  bool putNodeInfo(const NodeInfo& info);
  // Every decodable task record of a node.
  std::vector<NodeTaskInfo> nodeTasks(const std::string& node_id);

  Profile profile_;
  std::unique_ptr<platform::db::Db> db_;
  platform::redis::Pool redis_;
  std::shared_ptr<osvik::log::Logger> log_;
  Options options_;

  platform::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> timers_;
};

// The adapter "exschd": the zone's node events feed the scheduler. Keepalive
// of a node with an s3 storage: NodeInfoRefresh with its cache figures;
// online and offline: ClearNodeCache.
class ExschdNodeWatcher : public zone::service::NodeWatcher {
 public:
  explicit ExschdNodeWatcher(std::shared_ptr<NodeSchedule> schedule) : schedule_(std::move(schedule)) {}
  void OnNodeKeepalive(const zone::service::NodeRecord& node) override;
  void OnNodeOffline(const zone::service::NodeRecord& node) override;
  void OnNodeOnline(const zone::service::NodeRecord& node) override;

 private:
  std::shared_ptr<NodeSchedule> schedule_;
};

// The adapter's task side: each report's running states refresh their
// tasks (the rates of one task's several segment states summed), an end
// closes the task.
class ExschdTaskWatcher : public zone::service::TaskWatcher {
 public:
  explicit ExschdTaskWatcher(std::shared_ptr<NodeSchedule> schedule) : schedule_(std::move(schedule)) {}
  void OnTaskEnd(const std::string& node_id, const transfer::msg::TaskState& state) override;
  void OnTaskStart(const std::string& node_id, const std::string& task_id) override;
  void OnTasksRunning(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) override;

 private:
  std::shared_ptr<NodeSchedule> schedule_;
};

// The zone's start-up hook: InitA from `profile_path`; on success adds the
// adapter watchers after the zone's own and plugs the scheduler into node
// choice. False when InitA failed.
bool StartForZone(const std::string& profile_path, zone::service::Services& services, Options options = {});

}  // namespace node_schedule
