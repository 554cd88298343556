// Deleting stored files at their nodes. The files of one request are
// grouped by the node chosen for each (DispatchDeleteFile) and the groups
// are sent one after another in one background task. A deletion that
// fails at its node, or whose node cannot be chosen now, goes to the retry
// list in Redis (sorted set "zerin:zone:file_deletions", score = when it is
// due) and is tried again until it succeeds or its first failure is
// give_up_after_sec old; each outcome is logged. A file whose storage URL
// does not parse or names an unknown storage type is only logged. Every
// zone process sharing the Redis database works the same list. A process
// takes a due entry by leasing it (its score moved lease_sec ahead, which
// only one process can do) and removes it once the node has answered (a
// failure queues it anew first); so a zone that dies in between leaves the
// entry, which falls due again when the lease runs out. After a successful
// deletion the file's owner record (file_owners.h) is dropped.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/task.h"
#include "zone/service/file_owners.h"
#include "zone/service/node_client.h"
#include "zone/service/runtime.h"
#include "zone/service/scheduler.h"

namespace zone::service {

struct FileDeletionOptions {
  int64_t retry_after_sec = 60;           // a failed deletion is due again this long after
  int64_t give_up_after_sec = 24 * 3600;  // and dropped once its first failure is this old
  size_t batch = 100;                     // entries taken per pass
  int64_t lease_sec = 300;                // a taken entry is due again this long after, unless removed
};

class FileDeletion {
 public:
  static constexpr char kRetryKey[] = "zerin:zone:file_deletions";

  // Everything given must outlive the object and its background tasks.
  FileDeletion(const DownloadScheduler& chooser, const NodeClient& client, FileOwners& owners,
               std::shared_ptr<osvik::cache::RedisPool> pool, Clock clock, Spawner spawn,
               FileDeletionOptions options = {});
  ~FileDeletion();  // stops the retry loop

  // Chooses each file's node now and sends the groups in one background
  // task. Returns at once.
  void Delete(std::vector<transfer::msg::FileInfo> files);

  // One pass over the retry list: every entry due by now is leased and
  // tried again (re-queued when it fails again, dropped when it is too
  // old), and removed after. Returns the number of entries taken.
  size_t RetryDue();

  // Runs RetryDue at once and then every retry_after_sec on a thread of
  // its own until Stop. REQUIRES: called once.
  void StartRetryLoop();
  void Stop();

  // Entries waiting in the retry list (for logs and tests); -1 when Redis
  // cannot be read.
  int64_t Pending();

 private:
  // One file on its way, with the time of its first failure (0: none yet),
  // the attempts so far and the retry-list entry it was leased from ("" for
  // a new deletion).
  struct Item {
    transfer::msg::FileInfo file;
    int64_t since = 0;
    int tries = 0;
    std::string member;
  };
  struct Group {
    NodeRecord node;
    std::vector<Item> items;
  };
  // Adds each item to its node's group; items without a node now are
  // queued for retry (or only logged when their URL is unusable).
  std::vector<Group> group(std::vector<Item> items);
  void send(std::vector<Group> groups);
  // Queues the item anew (or gives it up), then removes its old entry.
  void queue(Item item, const std::string& why);
  // Removes the retry-list entry the item was leased from, if any.
  void release(const Item& item);

  const DownloadScheduler& chooser_;
  const NodeClient& client_;
  FileOwners& owners_;
  std::shared_ptr<osvik::cache::RedisPool> pool_;
  Clock clock_;
  Spawner spawn_;
  FileDeletionOptions options_;

  platform::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread loop_;
};

}  // namespace zone::service
