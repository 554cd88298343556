// The Redis set of the exports an instance runs.
#include "infras/repos/export_runs_repo.h"

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

// Keeps the task ids as fields of one Redis hash, so entering an id twice still leaves one entry.
// The methods first take a pooled connection and return its error if there is none, so a caller
// gets a failed connection and a failed command in the same way.
platform::Status ExportRunsRepo::Claim(const std::string& task_id) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->HSet(key_, task_id, "1");
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Status ExportRunsRepo::Release(const std::string& task_id) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->HDel(key_, task_id);
  // Only the status is kept, so releasing an id that was not entered is also Ok.
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Result<std::vector<std::string>> ExportRunsRepo::Claimed() {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  return conn->HKeys(key_);
}

platform::Status ExportRunsRepo::Clear() {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto r = conn->Del(key_);
  return r.ok() ? platform::Status::Ok() : r.status();
}

}  // namespace infras::repos
