// The leases that show which instances of the back ends are alive, kept in
// Redis: every instance enters its runner id in the hash "BG_OWNERS" and
// keeps the key "BG_LEASE" + runner id alive by renewing its expiry. An
// instance whose lease has lapsed is dead; the first live instance to
// notice takes over the tasks it left (task_runs_repo.h) in one atomic
// step, so no task is taken over twice. Thread-safe; it uses
// mirel::cache's pool.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace infras::repos {

// The tasks taken over from a dead instance, by kind.
struct AdoptedTasks {
  std::vector<std::string> exports;
  std::vector<std::string> deletions;
};

class TaskLeaseRepo {
 public:
  // Sets `runner_id`'s lease to expire `ttl` from now and enters it among
  // the owners. False when the lease had lapsed (or never was): another
  // instance may have taken over this one's tasks meanwhile.
  [[nodiscard]] platform::Result<bool> Renew(const std::string& runner_id, std::chrono::milliseconds ttl);
  // The runner ids entered, in no particular order.
  [[nodiscard]] platform::Result<std::vector<std::string>> Owners();
  // When `dead`'s lease has lapsed: removes it from the owners and moves
  // its export and deletion tasks into `heir`'s sets, all in one step, and
  // returns them. nullopt while `dead` still holds its lease (or when
  // another instance took it over first: then it is no owner any more and
  // has no tasks left).
  [[nodiscard]] platform::Result<std::optional<AdoptedTasks>> Adopt(const std::string& dead, const std::string& heir);
  // Ends `runner_id`'s lease and removes it from the owners (an orderly
  // stop with nothing left running).
  [[nodiscard]] platform::Status Drop(const std::string& runner_id);

  static std::string LeaseKey(const std::string& runner_id) { return "BG_LEASE" + runner_id; }
  static constexpr char kOwnersKey[] = "BG_OWNERS";
};

}  // namespace infras::repos
