// File ownership in Redis.
#include "zone/service/file_owners.h"

namespace zone::service {

// Each method sends one Redis hash command through the shared pool and hands back pool or command
// failures as their status. Claim decides ownership with set-if-absent, so the first deployment to
// record a file keeps it; Owners and Release work on whole lists.
platform::Result<bool> FileOwners::Claim(const std::string& storage_url, const std::string& codename) {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Command({"HSETNX", hash_, storage_url, codename});
  if (!r.ok()) return r.status();
  // HSETNX answers 0 when the field exists, so false is no failure: the file had an owner already,
  // perhaps this same code name.
  return r->is_integer() && r->integer() == 1;
}

platform::Result<std::vector<std::optional<std::string>>> FileOwners::Owners(
    const std::vector<std::string>& storage_urls) {
  std::vector<std::optional<std::string>> out;
  if (storage_urls.empty()) return out;
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Args args{"HMGET", hash_};
  args.insert(args.end(), storage_urls.begin(), storage_urls.end());
  auto r = pool->Command(args);
  if (!r.ok()) return r.status();
  // Owners are matched to URLs by position, so a reply of another length is refused.
  if (!r->is_array() || r->elements().size() != storage_urls.size()) {
    return platform::Status(platform::Code::kInvalid, "redis HMGET: unexpected reply " + r->DebugString());
  }
  for (const auto& e : r->elements()) out.push_back(e.AsString());
  return out;
}

platform::Status FileOwners::Release(const std::vector<std::string>& storage_urls) {
  if (storage_urls.empty()) return platform::Status::Ok();
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Args args{"HDEL", hash_};
  args.insert(args.end(), storage_urls.begin(), storage_urls.end());
  auto r = pool->Command(args);
  return r.ok() ? platform::Status::Ok() : r.status();
}

}  // namespace zone::service
