// The instances' leases in Redis.
#include "infras/repos/task_lease_repo.h"

#include "infras/repos/task_runs_repo.h"
#include "mirel/utils/cache/redis.h"

namespace infras::repos {

namespace {

// KEYS: the dead one's lease, the owners, then (from, to) for exports and
// for deletions; ARGV[1]: the dead one's runner id. Nil while the lease
// holds; else the two lists of task ids moved.
const platform::redis::Script kAdopt(R"(
if redis.call('EXISTS', KEYS[1]) == 1 then return false end
redis.call('HDEL', KEYS[2], ARGV[1])
local out = {}
for i = 0, 1 do
  local from, to = KEYS[3 + 2 * i], KEYS[4 + 2 * i]
  local ids = redis.call('HKEYS', from)
  for _, id in ipairs(ids) do redis.call('HSET', to, id, '1') end
  redis.call('DEL', from)
  out[i + 1] = ids
end
return out
)");

std::vector<std::string> texts(const platform::redis::Reply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.elements()) {
    if (auto s = e.AsString()) out.push_back(*s);
  }
  return out;
}

}  // namespace

platform::Result<bool> TaskLeaseRepo::Renew(const std::string& runner_id, std::chrono::milliseconds ttl) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  const std::string key = LeaseKey(runner_id);
  // PEXPIRE answers 1 when the key existed and got the new expiry, 0 when it was gone. Only in the
  // second case is the lease set anew, and the false result tells the caller about the gap.
  auto kept = conn->Command({"PEXPIRE", key, std::to_string(ttl.count())});
  if (!kept.ok()) return kept.status();
  const bool held = kept->AsInteger().value_or(0) == 1;
  if (!held) {
    platform::redis::SetOptions o;
    o.px = ttl;
    if (auto set = conn->Set(key, "1", o); !set.ok()) return set.status();
  }
  // Entered once the lease is in place: the other way round, another instance could see an owner
  // without a lease and adopt its tasks. Repeating it on each renewal also restores an entry that
  // Adopt removed.
  if (auto entered = conn->HSet(kOwnersKey, runner_id, "1"); !entered.ok()) return entered.status();
  return held;
}

platform::Result<std::vector<std::string>> TaskLeaseRepo::Owners() {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  return conn->HKeys(kOwnersKey);
}

platform::Result<std::optional<AdoptedTasks>> TaskLeaseRepo::Adopt(const std::string& dead, const std::string& heir) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  // The keys follow the script's indexes: i = 0 moves KEYS[3] into KEYS[4] (exports), i = 1 moves
  // KEYS[5] into KEYS[6] (deletions). The two ids must differ, since with equal ids the script
  // would delete the hash it had just filled.
  auto r = conn->Eval(kAdopt,
                      {LeaseKey(dead), kOwnersKey, TaskRunsRepo::KeyOf(kExportRunsPrefix, dead),
                       TaskRunsRepo::KeyOf(kExportRunsPrefix, heir), TaskRunsRepo::KeyOf(kDeletionRunsPrefix, dead),
                       TaskRunsRepo::KeyOf(kDeletionRunsPrefix, heir)},
                      {dead});
  if (!r.ok()) return r.status();
  // The script's false arrives as nil and means that the lease still holds. A lapsed lease with no
  // tasks left gives two empty lists instead.
  if (r->is_nil()) return std::optional<AdoptedTasks>();
  if (!r->is_array() || r->elements().size() != 2) {
    return platform::Status(platform::Code::kInvalid, "redis: unexpected answer to the take-over of " + dead);
  }
  return std::optional<AdoptedTasks>(AdoptedTasks{texts(r->elements()[0]), texts(r->elements()[1])});
}

platform::Status TaskLeaseRepo::Drop(const std::string& runner_id) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  // The lease goes first, so if removing the owner entry then fails, another instance can still
  // adopt this id and clear the entry.
  if (auto d = conn->Del(LeaseKey(runner_id)); !d.ok()) return d.status();
  auto h = conn->HDel(kOwnersKey, runner_id);
  return h.ok() ? platform::Status::Ok() : h.status();
}

}  // namespace infras::repos
