// File deletions at the nodes and their retry list.
#include "zone/service/file_deletion.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "zone/service/storage_url.h"

namespace zone::service {

using nlohmann::json;
using transfer::msg::FileInfo;

namespace {

// Whether a file can ever be deleted: its URL parses and names a known
// storage type.
bool deletable(const FileInfo& file) {
  // A URL that fails here would fail the same way on every retry, so group drops such a file
  // instead of queueing it.
  auto url = ParseStorageURL(file.storage);
  return url.ok() && (url->type == kStorageFs || url->type == kStorageNas || url->type == kStorageS3);
}

// KEYS: the retry list; ARGV: member, now, lease end. Moves a due member's
// score to the lease end; 1 when this call leased it.
const platform::redis::Script& leaseScript() {
  // Check and score change run as one script, so when two processes have read the same due member,
  // the first gets 1 and the second finds the score already moved and gets 0.
  static const platform::redis::Script script(R"(
local score = redis.call('ZSCORE', KEYS[1], ARGV[1])
if score and tonumber(score) <= tonumber(ARGV[2]) then
  redis.call('ZADD', KEYS[1], ARGV[3], ARGV[1])
  return 1
end
return 0
)");
  return script;
}

}  // namespace

FileDeletion::FileDeletion(const DownloadScheduler& chooser, const NodeClient& client, FileOwners& owners,
                           std::shared_ptr<osvik::cache::RedisPool> pool, Clock clock, Spawner spawn,
                           FileDeletionOptions options)
    : chooser_(chooser),
      client_(client),
      owners_(owners),
      pool_(std::move(pool)),
      clock_(std::move(clock)),
      spawn_(std::move(spawn)),
      options_(options) {}

// The retry thread has to be joined first, since destroying a joinable std::thread ends the
// program.
FileDeletion::~FileDeletion() { Stop(); }

void FileDeletion::Delete(std::vector<FileInfo> files) {
  std::vector<Item> items;
  items.reserve(files.size());
  // Zero tries, zero since and an empty member mark an item that has not failed yet and has no
  // entry in the retry list.
  for (auto& f : files) items.push_back(Item{std::move(f), 0, 0, ""});
  auto groups = group(std::move(items));
  if (groups.empty()) return;
  // Nodes are chosen on the caller's thread, while the calls to them are handed to the spawner.
  // The task captures this, so the object must outlive it.
  spawn_([this, groups = std::move(groups)]() mutable { send(std::move(groups)); });
}

// Gathers the items by node so that send makes one call per node: files a and c at node 1 and b at
// node 2 give two groups. Items without a node leave here, either queued or released.
std::vector<FileDeletion::Group> FileDeletion::group(std::vector<Item> items) {
  std::vector<Group> groups;
  for (auto& item : items) {
    auto node = chooser_.DispatchDeleteFile(item.file);
    if (!node.ok()) {
      OSVIK_WARNINGF("file:%s not found node, err:%s\n", item.file.storage, node.status().message());
      if (deletable(item.file)) {
        // A failed node choice counts as an attempt, just like a failed call.
        ++item.tries;
        queue(std::move(item), node.status().message());
      } else {
        release(item);
      }
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.node.id() == node->id(); });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(*node), {}});
      it = groups.end() - 1;
    }
    it->items.push_back(std::move(item));
  }
  return groups;
}

void FileDeletion::send(std::vector<Group> groups) {
  for (auto& g : groups) {
    std::vector<FileInfo> files;
    std::vector<std::string> urls;
    for (const auto& item : g.items) {
      files.push_back(item.file);
      urls.push_back(item.file.storage);
    }
    // A group succeeds or fails as a whole: one failed call puts all its items back on the retry
    // list.
    auto r = client_.DeleteFiles(g.node, files);
    if (!r.ok()) {
      OSVIK_ERRORF("delete %d files at node %s failed: %s\n", files.size(), g.node.id(), r.fault().ToString());
      for (auto& item : g.items) {
        ++item.tries;
        queue(std::move(item), r.fault().ToString());
      }
      continue;
    }
    // The node has already accepted the deletion, so a failure to drop owner records is logged and
    // the retry entries are still removed below.
    if (auto s = owners_.Release(urls); !s.ok()) {
      OSVIK_ERRORF("delete files at node %s: drop owner records: %s\n", g.node.id(), s.message());
    }
    for (const auto& item : g.items) {
      if (item.tries > 0) {
        OSVIK_INFOF("file:%s deleted at node %s after %d failed attempts\n", item.file.storage, g.node.id(),
                    item.tries);
      }
      release(item);
    }
  }
}

void FileDeletion::queue(Item item, const std::string& why) {
  const int64_t now = clock_();
  // The time of the first failure is stored in the entry and carried through later attempts, so
  // the give-up age counts from there. With a limit of 3600, an item that first failed at 1000 is
  // given up at 4600.
  if (item.since == 0) item.since = now;
  if (now - item.since >= options_.give_up_after_sec) {
    OSVIK_ERRORF("file:%s deletion given up after %d attempts since %d: %s\n", item.file.storage, item.tries,
                 item.since, why);
    release(item);
    return;
  }
  // Since tries has grown, this text differs from the member the item was leased under, so ZADD
  // creates a new entry instead of rescoring the old one.
  json entry{{"file", item.file}, {"since", item.since}, {"tries", item.tries}};
  const int64_t due = now + options_.retry_after_sec;
  platform::Status s;
  if (auto pool = pool_->Pool(); pool.ok()) {
    auto r = pool->ZAdd(kRetryKey, static_cast<double>(due), entry.dump());
    s = r.ok() ? platform::Status::Ok() : r.status();
  } else {
    s = pool.status();
  }
  if (!s.ok()) {
    // A leased entry stays and falls due again when its lease runs out.
    OSVIK_ERRORF("file:%s deletion failed (%s) and cannot be kept for retry: %s\n", item.file.storage, why,
                 s.message());
    return;
  }
  // The old entry goes only after the new one is stored; in the reverse order a crash between the
  // two would lose the deletion.
  release(item);
  if (item.tries == 1) {
    OSVIK_WARNINGF("file:%s deletion failed, kept for retry: %s\n", item.file.storage, why);
  } else {
    OSVIK_INFOF("file:%s deletion failed again (attempt %d), kept for retry: %s\n", item.file.storage, item.tries, why);
  }
}

// Leases what is due, then sends it on the calling thread. The result counts leased, readable
// entries, whether or not their deletion succeeded; a full batch tells the loop that more may be
// waiting.
size_t FileDeletion::RetryDue() {
  auto pool = pool_->Pool();
  if (!pool.ok()) {
    OSVIK_ERRORF("file deletion retries: %s\n", pool.status().message());
    return 0;
  }
  const int64_t now = clock_();
  auto due = pool->ZRangeByScore(kRetryKey, "-inf", std::to_string(now), 0, static_cast<int64_t>(options_.batch));
  if (!due.ok()) {
    OSVIK_ERRORF("file deletion retries: %s\n", due.status().message());
    return 0;
  }
  std::vector<Item> items;
  for (const auto& member : *due) {
    auto leased =
        pool->Eval(leaseScript(), {kRetryKey}, {member, std::to_string(now), std::to_string(now + options_.lease_sec)});
    if (!leased.ok() || !leased->is_integer() || leased->integer() != 1) continue;  // another zone process took it
    // Parsing does not throw here. Malformed text gives a discarded value, on which at() throws,
    // so bad JSON and missing fields end in the same handler.
    auto j = json::parse(member, nullptr, false);
    Item item;
    // Set before the fields are read, because release needs it to remove an unreadable entry.
    item.member = member;
    try {
      item.file = j.at("file").get<FileInfo>();
      item.since = j.at("since").get<int64_t>();
      item.tries = j.at("tries").get<int>();
    } catch (const std::exception& e) {
      OSVIK_ERRORF("file deletion retries: dropped an unreadable entry: %s\n", e.what());
      release(item);
      continue;
    }
    items.push_back(std::move(item));
  }
  // Counted before the move empties the vector.
  const size_t taken = items.size();
  send(group(std::move(items)));
  return taken;
}

void FileDeletion::release(const Item& item) {
  // An item that came straight from Delete has no entry to remove.
  if (item.member.empty()) return;
  auto pool = pool_->Pool();
  auto r = pool.ok() ? pool->ZRem(kRetryKey, item.member) : platform::Result<int64_t>(pool.status());
  if (!r.ok()) {
    OSVIK_ERRORF("file:%s retry entry not removed (it falls due again after its lease): %s\n", item.file.storage,
                 r.status().message());
  }
}

void FileDeletion::StartRetryLoop() {
  loop_ = std::thread([this] {
    platform::MutexLock lock(mu_);
    // The first pass runs at once: a zone started again sends what fell due
    // while it was away (also what a killed process had leased) without
    // waiting out another interval.
    while (!stop_) {
      // The lock is dropped during a pass so that Stop can set the flag without waiting for calls
      // to nodes.
      lock.unlock();
      while (RetryDue() == options_.batch) {
      }
      lock.lock();
      // Waits out the interval, or returns true early once Stop has set the flag.
      if (cv_.wait_for(lock.native(), std::chrono::seconds(options_.retry_after_sec),
                       [this]() REQUIRES(mu_) { return stop_; }))
        break;
    }
  });
}

// Sets the flag under the mutex so that the loop cannot miss it between its check and its wait,
// then joins, which waits for a pass under way. A second call finds nothing to join, so the
// destructor may follow an explicit Stop.
void FileDeletion::Stop() {
  {
    platform::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (loop_.joinable()) loop_.join();
}

// Leased entries count too, since a lease changes just their score. The result -1 means the count
// could not be read, as opposed to 0 for an empty list.
int64_t FileDeletion::Pending() {
  auto pool = pool_->Pool();
  if (!pool.ok()) return -1;
  auto r = pool->Command({"ZCARD", kRetryKey});
  if (!r.ok() || !r->is_integer()) return -1;
  return r->integer();
}

}  // namespace zone::service
