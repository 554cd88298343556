// ZoneSecrets: a map of fetched zone records with their fetch times.
#include "transfer/api/zone_secrets.h"

namespace transfer::api {

ZoneSecrets::ZoneSecrets(Fetch fetch, std::function<Clock::time_point()> now)
    : fetch_(std::move(fetch)), now_(std::move(now)) {}

Outcome<ZoneSecrets::Got> ZoneSecrets::Get(const std::string& zone_id) {
  {
    platform::MutexLock lock(mu_);
    auto it = entries_.find(zone_id);
    if (it != entries_.end() && now_() - it->second.at < kLifetime) return Got{it->second.zone, false};
  }
  return fetch(zone_id);
}

Outcome<ZoneSecrets::Got> ZoneSecrets::Refresh(const std::string& zone_id) {
  {
    platform::MutexLock lock(mu_);
    auto it = entries_.find(zone_id);
    if (it != entries_.end() && now_() - it->second.at < kMinRefresh) return Got{it->second.zone, false};
  }
  return fetch(zone_id);
}

Outcome<ZoneSecrets::Got> ZoneSecrets::fetch(const std::string& zone_id) {
  // The call runs without the lock: checks of other zones go on meanwhile.
  auto zone = fetch_(zone_id);
  if (!zone.ok()) return zone.fault();
  platform::MutexLock lock(mu_);
  entries_[zone_id] = Entry{*zone, now_()};
  return Got{*zone, true};
}

}  // namespace transfer::api
