// The external node scheduler: start-up, node choice, the records its
// adapter feeds, and the stale-record timer.
#include "node_schedule/node_schedule.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "mirel/utils/config.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"
#include "node_schedule/records.h"
#include "osvik/utils/log/xml_log.h"
#include "platform/redis/redis.h"
#include "zone/service/secrets.h"

namespace node_schedule {

using platform::Code;
using platform::Result;
using platform::Status;

// Chooses a node, and for uploads a bucket, by comparing the request with load records kept in
// Redis. InitA reads the profile, opens the database and Redis and hands them to Create, which
// starts the timers if the options ask for them. Node and bucket lists come from the database and
// are cached in Redis; the refresh methods write the task and cache records that GetNode later
// reads. RemoveInvalidTasks drops task records that are no longer refreshed. Records carry an
// expiry, and updates of a node's info run under a Redis lock with a random token.
#define SCHED_LOG(level, ...) OSVIK_LOGF(*log_, level, __VA_ARGS__)

namespace {

int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Nobody joins this thread, so a task passed here must own whatever it uses.
void detached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// ---------------------------------------------------------------- start-up

Result<Profile> ReadProfile(const std::string& path) {
  auto doc = mirel::Config(path).Load();
  if (!doc.ok()) return doc.status();
  // A missing section fails the whole read; which values must be non-empty is checked later, in
  // InitA.
  for (const char* section : {"sch_main", "sch_redis", "sch_db_zone"}) {
    if (!doc->HasSection(section)) return Status(Code::kNotFound, std::string("[") + section + "] missing");
  }
  Profile p;
  p.log_file = doc->GetString("sch_main", "log_file");
  p.email_list_alert = doc->GetString("sch_main", "email_list_alert");
  p.url_alert = doc->GetString("sch_main", "url_alert");
  p.redis_url = doc->GetString("sch_redis", "url");
  // The number settings pass the Profile's own defaults as the fallback.
  p.redis_max_idles = doc->GetInt("sch_redis", "max_idles", p.redis_max_idles);
  p.redis_idle_timeout = doc->GetInt("sch_redis", "idle_timeout", p.redis_idle_timeout);
  p.db_url = doc->GetString("sch_db_zone", "url");
  p.db_max_life_time = doc->GetInt("sch_db_zone", "max_life_time", p.db_max_life_time);
  p.db_max_open_conns = doc->GetInt("sch_db_zone", "max_open_conns", p.db_max_open_conns);
  p.db_max_idle_conns = doc->GetInt("sch_db_zone", "max_idle_conns", p.db_max_idle_conns);
  return p;
}

namespace {

// The logger of the profile's XML file; when it cannot be read, the reason
// on standard error and the default logger.
std::shared_ptr<osvik::log::Logger> loggerFromXml(const std::string& path) {
  auto log = osvik::log::ReadXmlLogger(path);
  if (log.ok()) return *log;
  std::fprintf(stderr, "ex sched logger: %s\n", log.status().message().c_str());
  return osvik::log::StderrXmlLogger();
}

}  // namespace

// Stops at the first step that fails and returns its status. Failures here go to the process-wide
// log, as the schedule with its own logger exists only after Create.
Result<std::shared_ptr<NodeSchedule>> NodeSchedule::InitA(const std::string& profile_path, Options options) {
  auto profile = ReadProfile(profile_path);
  if (!profile.ok()) {
    OSVIK_CRITICALF("[Exsched] profile %s: %s\n", profile_path, profile.status().message());
    return profile.status();
  }
  std::shared_ptr<osvik::log::Logger> log = loggerFromXml(profile->log_file);
  if (profile->log_file.empty() || profile->redis_url.empty() || profile->db_url.empty()) {
    OSVIK_CRITICALF("[Exsched] profile %s: log_file, [sch_redis] url and [sch_db_zone] url are required\n",
                    profile_path);
    return Status(Code::kInvalid, "ex sched profile incomplete");
  }
  auto db = mirel::db::OpenDB(profile->db_url, profile->db_max_life_time, profile->db_max_open_conns,
                              profile->db_max_idle_conns);
  if (!db.ok()) {
    OSVIK_CRITICALF("open db error.\n");
    return db.status();
  }
  auto redis_opts = platform::redis::ParseUrl(profile->redis_url);
  if (!redis_opts.ok()) {
    OSVIK_CRITICALF("[Exsched] redis url: %s\n", redis_opts.status().message());
    return redis_opts.status();
  }
  // Set after parsing, so the database number and pool limits come from the options and the
  // profile, whatever the URL says.
  redis_opts->db = options.redis_db;
  redis_opts->max_idle = profile->redis_max_idles;
  redis_opts->idle_timeout = std::chrono::seconds(profile->redis_idle_timeout);
  auto redis = platform::redis::Pool::Create(*redis_opts);
  if (!redis.ok()) {
    OSVIK_CRITICALF("[Exsched] redis %s: %s\n", platform::redis::RedactUrl(profile->redis_url),
                    redis.status().message());
    return redis.status();
  }
  return Create(std::move(*profile), std::move(*db), std::move(*redis), std::move(log), std::move(options));
}

std::shared_ptr<NodeSchedule> NodeSchedule::Create(Profile profile, std::unique_ptr<platform::db::Db> db,
                                                   platform::redis::Pool redis, std::shared_ptr<osvik::log::Logger> log,
                                                   Options options) {
  std::shared_ptr<NodeSchedule> s(
      new NodeSchedule(std::move(profile), std::move(db), std::move(redis), std::move(log), std::move(options)));
  // The threads start only once the object is fully built, because their passes use the clock, the
  // logger and Redis at once. With start_timers off, the caller can run the passes itself.
  if (s->options_.start_timers) s->startTimers();
  return s;
}

// A null log falls back to the process-wide logger, held with a deleter that does nothing because
// the schedule doesn't own it. An empty clock or spawn gets the system time or a detached thread.
NodeSchedule::NodeSchedule(Profile profile, std::unique_ptr<platform::db::Db> db, platform::redis::Pool redis,
                           std::shared_ptr<osvik::log::Logger> log, Options options)
    : profile_(std::move(profile)),
      db_(std::move(db)),
      redis_(std::move(redis)),
      log_(log ? std::move(log) : std::shared_ptr<osvik::log::Logger>(&osvik::log::Std(), [](auto*) {})),
      options_(std::move(options)) {
  if (!options_.clock) options_.clock = systemNow;
  if (!options_.spawn) options_.spawn = detached;
}

// The timer threads hold this, so they must be joined before the members go.
NodeSchedule::~NodeSchedule() { Stop(); }

void NodeSchedule::startTimers() {
  timers_.emplace_back([this] { runTimer(options_.stale_period, [this] { (void)RemoveInvalidTasks(); }); });
  timers_.emplace_back([this] { runTimer(options_.alert_period, [this] { TimerNodeAlertDo(); }); });
}

// The first pass runs at once, and the period counts from the end of a pass: with a period of 60
// s, a pass of 5 s starts again after 65 s. The mutex is released during the pass so that Stop can
// set the flag meanwhile.
void NodeSchedule::runTimer(std::chrono::milliseconds period, const std::function<void()>& pass) {
  platform::MutexLock lock(mu_);
  while (!stop_) {
    lock.unlock();
    pass();
    lock.lock();
    // The predicate ends the wait early on Stop and sends the thread back to waiting after a
    // spurious wake-up.
    cv_.wait_for(lock.native(), period, [this]() REQUIRES(mu_) { return stop_; });
  }
}

// Waits for a pass that is under way, so it must not be called from within a pass, where a thread
// would join itself. A second call finds no timers and does nothing.
void NodeSchedule::Stop() {
  {
    platform::MutexLock lock(mu_);
    // Set under the mutex so that a timer thread can't miss it between testing the flag and going
    // to sleep.
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : timers_) {
    if (t.joinable()) t.join();
  }
  timers_.clear();
}

// ---------------------------------------------------------------- records

std::optional<std::string> NodeSchedule::lock(const std::string& name) {
  // The token marks this holder, so that unlock can tell its own lock from a later one.
  auto token = zone::service::RandomHex(16);
  if (!token.ok()) return std::nullopt;
  platform::redis::SetOptions opt;
  // NX lets only one holder set the key, and the expiry frees the lock if its holder dies. A
  // holder that works longer than kLockLifetimeSec loses it while still running.
  opt.nx = true;
  opt.ex = std::chrono::seconds(kLockLifetimeSec);
  // A Redis error uses up an attempt just as a taken lock does. The caller's thread sleeps between
  // attempts, so a refresh can block for about kLockAttempts times lock_retry.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto set = redis_.Set(LockKey(name), *token, opt);
    if (set.ok() && *set) return *token;
    std::this_thread::sleep_for(options_.lock_retry);
  }
  return std::nullopt;
}

// Deletes the key only while it still holds our token; after an expiry it may belong to someone
// else.
void NodeSchedule::unlock(const std::string& name, const std::string& token) {
  if (auto r = redis_.DelIfEqual(LockKey(name), token); !r.ok()) {
    SCHED_LOG(osvik::log::kWarning, "unlock %s: %s\n", name, r.status().message());
  }
}

// A missing record, a failed read and an undecodable text all give nullopt.
std::optional<NodeInfo> NodeSchedule::getNodeInfo(const std::string& node_id) {
  auto text = redis_.Get(NodeInfoKey(node_id));
  if (!text.ok() || !*text) return std::nullopt;
  NodeInfo info;
  if (!DecodeRecord(**text, &info)) return std::nullopt;
  return info;
}

// Each write starts the record's lifetime afresh.
bool NodeSchedule::putNodeInfo(const NodeInfo& info) {
  platform::redis::SetOptions opt;
  opt.ex = std::chrono::seconds(kRecordLifetimeSec);
  return redis_.Set(NodeInfoKey(info.node_id), EncodeRecord(info), opt).ok();
}

namespace {

// HSET of a record and EXPIRE of its hash, in one round trip.
Status hashPut(platform::redis::Pool& redis, const std::string& key, const std::string& field,
               const std::string& value) {
  // The expiry covers the whole hash, not the single field. One busy task therefore keeps the
  // entries of dead tasks alive too, which is why RemoveInvalidTasks has to drop them one by one.
  platform::redis::Pipeline p;
  p.Add({"HSET", key, field, value}).Add({"EXPIRE", key, std::to_string(kRecordLifetimeSec)});
  auto replies = redis.Exec(p);
  if (!replies.ok()) return replies.status();
  // The exchange can succeed while one of its commands fails, so each reply is checked.
  for (const auto& r : *replies) {
    if (auto s = r.ErrorStatus(); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace

// Entries that can't be decoded are left out. A failed read gives an empty list, the same as a
// node without tasks.
std::vector<NodeTaskInfo> NodeSchedule::nodeTasks(const std::string& node_id) {
  std::vector<NodeTaskInfo> out;
  auto all = redis_.HGetAll(NodeTasksKey(node_id));
  if (!all.ok()) return out;
  for (const auto& [task, text] : *all) {
    NodeTaskInfo t;
    if (DecodeRecord(text, &t)) out.push_back(t);
  }
  return out;
}

Result<std::vector<Node>> NodeSchedule::GetNodeList() {
  // An unreadable or undecodable cache entry falls through to the database. The order, oldest node
  // first, survives caching, and GetNode's preference depends on it.
  if (auto cached = redis_.Get(NodeListKey()); cached.ok() && *cached) {
    NodeList list;
    if (DecodeRecord(**cached, &list)) return list.node_list;
  }
  auto rows = mirel::db::DoQuery(*db_,
                                 "select addr, public_ip, priority, enable, rx_bandwidth, tx_bandwidth, create_at, "
                                 "id, forbidden from node where enable = 1 and forbidden = 0 order by create_at asc");
  if (!rows.ok()) return rows.status();
  NodeList list;
  for (const auto& row : *rows) {
    // The indexes below follow the column order of the select; change both together.
    if (row.size() < 9) continue;
    Node n;
    n.private_ip = row[0];
    n.public_ip = row[1];
    n.priority = mirel::Atoi64(row[2]);
    n.enable = mirel::Atoi64(row[3]);
    n.rx_band_width = mirel::Atoi64(row[4]);
    n.tx_band_width = mirel::Atoi64(row[5]);
    n.create_at = mirel::ParseDateTime(row[6]).value_or(0);
    n.node_id = row[7];
    n.forbidden = mirel::Atoi64(row[8]);
    list.node_list.push_back(std::move(n));
  }
  // An empty result isn't cached, so a node enabled later is found at the next call. A cached list
  // stays until it expires or ClearNodeCache deletes it.
  if (!list.node_list.empty()) {
    platform::redis::SetOptions opt;
    opt.ex = std::chrono::seconds(kRecordLifetimeSec);
    (void)redis_.Set(NodeListKey(), EncodeRecord(list), opt);
  }
  return list.node_list;
}

Result<std::vector<std::string>> NodeSchedule::GetBucketList() {
  auto toIds = [](const BucketList& list) {
    std::vector<std::string> ids;
    for (const auto& b : list.bucket_list) ids.push_back(b.bucket_id);
    return ids;
  };
  if (auto cached = redis_.Get(BucketListKey()); cached.ok() && *cached) {
    BucketList list;
    if (DecodeRecord(**cached, &list)) return toIds(list);
  }
  // Cached like the node list, but ClearNodeCache leaves this key alone, so a change to the bucket
  // table shows only after the entry expires.
  auto rows = mirel::db::DoQuery(*db_, "select id from bucket where enable = 1 and forbidden = 0 ");
  if (!rows.ok()) return rows.status();
  BucketList list;
  for (const auto& row : *rows) {
    if (!row.empty()) list.bucket_list.push_back(Bucket{row[0]});
  }
  if (!list.bucket_list.empty()) {
    platform::redis::SetOptions opt;
    opt.ex = std::chrono::seconds(kRecordLifetimeSec);
    (void)redis_.Set(BucketListKey(), EncodeRecord(list), opt);
  }
  return toIds(list);
}

// ---------------------------------------------------------------- choice

Choice NodeSchedule::GetNode(int64_t bandwidth_kbit, int64_t cache_kb, const std::vector<std::string>& skip_nodes,
                             const std::vector<std::string>& skip_buckets, int operation) {
  // Stays not found, with empty ids, on each early return below, even when a node was chosen but
  // no bucket.
  Choice out;
  const bool upload = operation == zone::service::kOperationUpload;
  auto nodes = GetNodeList();
  if (!nodes.ok()) {
    SCHED_LOG(osvik::log::kError, "get node list: %s\n", nodes.status().message());
    return out;
  }
  std::string node_id;
  for (const auto& n : *nodes) {
    if (contains(skip_nodes, n.node_id)) continue;
    int64_t sum = 0;
    // An upload is traffic the node receives, so it counts against rx; other operations count
    // against tx.
    for (const auto& t : nodeTasks(n.node_id)) sum += upload ? t.rx_band_width : t.tx_band_width;
    // Scales the table's bandwidth to the kbit of the request. A value of 100 gives 102400; with
    // 100000 in use, a request of 2400 still fits and 2401 doesn't.
    const int64_t limit = (upload ? n.rx_band_width : n.tx_band_width) * 1024;
    SCHED_LOG(osvik::log::kDebug, "node %s: used %d of %d kbit, need %d\n", n.node_id, sum, limit, bandwidth_kbit);
    if (upload) {
      auto info = getNodeInfo(n.node_id);
      // Without a cache record the free space is unknown, so the node can't take an upload. This
      // holds for a node just cleared until its next cache report.
      if (!info) {
        SCHED_LOG(osvik::log::kWarning, "没有取到node的cache状态。node：%s\n", n.node_id);
        continue;
      }
      // Strictly less: with 1000 in all and 400 used, 599 fits and 600 doesn't.
      if (!(cache_kb < info->all_size - info->cache_size)) continue;
    }
    // First fit, not best fit: the oldest node with room wins.
    if (limit - sum >= bandwidth_kbit) {
      node_id = n.node_id;
      break;
    }
  }
  if (node_id.empty()) {
    SCHED_LOG(osvik::log::kDebug, "no node for operation %d, need %d kbit\n", operation, bandwidth_kbit);
    return out;
  }
  SCHED_LOG(osvik::log::kDebug, "chosen node %s\n", node_id);
  if (!upload) {
    out.found = true;
    out.node_id = node_id;
    return out;
  }
  auto buckets = GetBucketList();
  if (!buckets.ok()) {
    SCHED_LOG(osvik::log::kError, "get bucket list: %s\n", buckets.status().message());
    return out;
  }
  std::string bucket_id;
  // Starting at the limit rules out buckets that already have that many tasks. On a tie the
  // earlier bucket stays.
  int64_t fewest = kBucketTasksLimit;
  for (const auto& b : *buckets) {
    if (contains(skip_buckets, b)) continue;
    auto n = redis_.HLen(BucketTasksKey(b));
    if (!n.ok()) continue;
    if (*n < fewest) {
      fewest = *n;
      bucket_id = b;
    }
  }
  if (bucket_id.empty()) {
    SCHED_LOG(osvik::log::kDebug, "no bucket for node %s\n", node_id);
    return out;
  }
  SCHED_LOG(osvik::log::kDebug, "chosen bucket %s (%d tasks)\n", bucket_id, fewest);
  out.found = true;
  out.node_id = node_id;
  out.bucket_id = bucket_id;
  return out;
}

// ---------------------------------------------------------------- refreshes

bool NodeSchedule::TaskInfoRefresh(const std::string& node_id, const std::string& bucket_id, const std::string& task_id,
                                   int operation, int64_t rate_kbit) {
  const int64_t now = options_.clock();
  const bool upload = operation == zone::service::kOperationUpload;
  // Replaces the task's previous record, so GetNode sums the latest rate of each task. The unused
  // direction is set to 0.
  NodeTaskInfo task{operation, upload ? rate_kbit : 0, upload ? 0 : rate_kbit, now};
  if (auto s = hashPut(redis_, NodeTasksKey(node_id), task_id, EncodeRecord(task)); !s.ok()) {
    SCHED_LOG(osvik::log::kWarning, "task %s of node %s: %s\n", task_id, node_id, s.message());
    return false;
  }
  if (auto s = hashPut(redis_, BucketTasksKey(bucket_id), task_id, EncodeRecord(BucketInfo{operation, now})); !s.ok()) {
    SCHED_LOG(osvik::log::kWarning, "task %s of bucket %s: %s\n", task_id, bucket_id, s.message());
    return false;
  }

  // Unlike the task record, the monitor record accumulates: refreshes at 300 and 500 leave a rate
  // sum of 800 and a count of 2. A missing record starts from the defaults.
  NodeInfo4Monitor nm;
  if (auto text = redis_.HGet(NodeMonitorKey(node_id), task_id); text.ok() && *text) DecodeRecord(**text, &nm);
  nm.update_at = now;
  if (upload) {
    nm.up_rate += rate_kbit;
    nm.up_cnt += 1;
  } else {
    nm.down_rate += rate_kbit;
    nm.down_cnt += 1;
  }
  (void)hashPut(redis_, NodeMonitorKey(node_id), task_id, EncodeRecord(nm));

  BucketInfo4Monitor bm;
  if (auto text = redis_.HGet(BucketMonitorKey(bucket_id), task_id); text.ok() && *text) DecodeRecord(**text, &bm);
  bm.update_at = now;
  if (upload) {
    // Set rather than added to: the hash has one field per task, so repeated refreshes still count
    // the task once.
    bm.up_cnt = 1;
  } else {
    bm.down_cnt = 1;
  }
  (void)hashPut(redis_, BucketMonitorKey(bucket_id), task_id, EncodeRecord(bm));

  const std::string name = "TaskInfoRefresh_" + node_id;
  if (auto token = lock(name)) {
    NodeInfo info = getNodeInfo(node_id).value_or(NodeInfo{});
    info.node_id = node_id;
    info.update_at_4_task = now;
    (void)putNodeInfo(info);
    unlock(name, *token);
  } else {
    // Only the node's task time is missed; the task records are already written, so the result
    // stays true.
    SCHED_LOG(osvik::log::kWarning, "TaskInfoRefresh 加共享锁失败。\n");
  }
  return true;
}

// Removes the live records and leaves the monitor ones. Replies are ignored, since an entry left
// behind goes stale and RemoveInvalidTasks drops it.
bool NodeSchedule::TaskInfoClose(const std::string& node_id, const std::string& bucket_id, const std::string& task_id) {
  (void)redis_.HDel(NodeTasksKey(node_id), task_id);
  (void)redis_.HDel(BucketTasksKey(bucket_id), task_id);
  return true;
}

bool NodeSchedule::NodeInfoRefresh(const std::string& node_id, int64_t cache_used_kb, int64_t cache_total_kb) {
  const std::string name = "NodeInfoRefresh_" + node_id;
  auto token = lock(name);
  if (!token) {
    SCHED_LOG(osvik::log::kWarning, "NodeInfoRefresh 加共享锁失败。\n");
    return true;
  }
  const int64_t now = options_.clock();
  bool result = true;
  NodeInfo info = getNodeInfo(node_id).value_or(NodeInfo{});
  info.cache_size = cache_used_kb;
  info.all_size = cache_total_kb;
  info.update_at_4_cache = now;
  // A node that reports again can be alerted for anew by TimerNodeAlertDo.
  info.is_alerted = 0;
  info.node_id = node_id;
  if (!putNodeInfo(info)) {
    SCHED_LOG(osvik::log::kWarning, "NodeInfoRefresh 设置node信息失败。\n");
    result = false;
  } else {
    NodeInfo4MonitorCache mc;
    if (auto text = redis_.Get(NodeCacheMonitorKey(node_id)); text.ok() && *text) DecodeRecord(**text, &mc);
    mc.update_at = now;
    mc.all_size = cache_total_kb;
    // Used sizes add up next to their count, while all_size keeps the latest value: reports of 100
    // and 300 leave 400 and a count of 2.
    mc.cache_size += cache_used_kb;
    mc.cnt += 1;
    platform::redis::SetOptions opt;
    opt.ex = std::chrono::seconds(kRecordLifetimeSec);
    if (!redis_.Set(NodeCacheMonitorKey(node_id), EncodeRecord(mc), opt).ok()) {
      SCHED_LOG(osvik::log::kWarning, "NodeInfoRefresh 刷新node监控信息失败。\n");
      result = false;
    }
  }
  // Both outcomes above reach this line; a return between lock and here would hold the lock until
  // it expires.
  unlock(name, *token);
  return result;
}

// Deleting the shared list as well makes the next GetNodeList read the database, so the node's new
// state shows at once. Its tasks stay in the bucket hashes until they are closed or go stale.
void NodeSchedule::ClearNodeCache(const std::string& node_id) {
  auto r = redis_.Del({NodeListKey(), NodeInfoKey(node_id), NodeMonitorKey(node_id), NodeCacheMonitorKey(node_id),
                       NodeTasksKey(node_id)});
  if (!r.ok()) SCHED_LOG(osvik::log::kWarning, "clear node %s: %s\n", node_id, r.status().message());
}

// ---------------------------------------------------------------- stale records

Status NodeSchedule::RemoveInvalidTasks() {
  const int64_t now = options_.clock();
  auto dropStale = [&](const std::string& key) {
    auto all = redis_.HGetAll(key);
    if (!all.ok()) return;
    for (const auto& [task, text] : *all) {
      NodeTaskInfo t;  // BucketInfo has the same update_at
      // An entry exactly kStaleTaskSec old is kept. One that can't be decoded is dropped, as its
      // age is unknown.
      if (DecodeRecord(text, &t) && now - t.update_at <= kStaleTaskSec) continue;
      SCHED_LOG(osvik::log::kDebug, "drop stale task %s of %s\n", task, key);
      (void)redis_.HDel(key, task);
    }
  };
  auto nodes = GetNodeList();
  if (!nodes.ok()) {
    SCHED_LOG(osvik::log::kError, "remove invalid tasks: node list: %s\n", nodes.status().message());
    return nodes.status();
  }
  // Only nodes in the current list are visited; the hashes of others go when their expiry runs
  // out.
  for (const auto& n : *nodes) dropStale(NodeTasksKey(n.node_id));
  auto buckets = GetBucketList();
  if (!buckets.ok()) {
    SCHED_LOG(osvik::log::kError, "remove invalid tasks: bucket list: %s\n", buckets.status().message());
    return buckets.status();
  }
  for (const auto& b : *buckets) dropStale(BucketTasksKey(b));
  return Status::Ok();
}

}  // namespace node_schedule
