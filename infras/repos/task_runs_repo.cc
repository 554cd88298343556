// The Redis set of the background tasks of one kind an instance runs.
#include "infras/repos/task_runs_repo.h"

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

// Records each task twice: in mine_, under the mutex, and as a field of the Redis hash. Claim and
// Release change mine_ first and let go of the mutex before talking to Redis, so a claim whose
// write failed is still remembered and Reclaim can enter it later. Claimed and Clear work on the
// hash alone.
platform::Status TaskRunsRepo::Claim(const std::string& task_id) {
  {
    platform::MutexLock lock(mu_);
    mine_.insert(task_id);
  }
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->HSet(key_, task_id, "1");
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Status TaskRunsRepo::Release(const std::string& task_id) {
  {
    platform::MutexLock lock(mu_);
    mine_.erase(task_id);
  }
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->HDel(key_, task_id);
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Result<std::vector<std::string>> TaskRunsRepo::Claimed() {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  return conn->HKeys(key_);
}

// mine_ is left as it is, so a later Reclaim enters this object's unreleased tasks again.
platform::Status TaskRunsRepo::Clear() {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->Del(key_);
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Status TaskRunsRepo::Reclaim() {
  std::set<std::string> ids;
  {
    platform::MutexLock lock(mu_);
    ids = mine_;
  }
  if (ids.empty()) return platform::Status::Ok();
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  for (const std::string& id : ids) {
    // Stops at the first failure with the earlier ids already entered; a repeated call is
    // harmless, as it sets the same fields to the same value.
    if (auto r = conn->HSet(key_, id, "1"); !r.ok()) return r.status();
  }
  return platform::Status::Ok();
}

}  // namespace infras::repos
