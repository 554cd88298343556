// The zones' records (their token secrets) as the zone-token check needs
// them: each fetched once and kept for kLifetime, so a callback costs no
// call to the management service; a token that does not verify against a
// kept secret has the record fetched again (the zone's key may have
// changed), at most once per kMinRefresh for one zone.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/outcome.h"

namespace transfer::api {

// Thread-safe. Only records that were fetched successfully are kept, so the
// map holds no more entries than the fetch knows zones.
class ZoneSecrets {
 public:
  using Clock = std::chrono::steady_clock;
  using Fetch = std::function<Outcome<msg::ZoneA>(const std::string& zone_id)>;
  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::chrono::milliseconds kMinRefresh{1000};

  // `now` is the clock (tests step it).
  explicit ZoneSecrets(Fetch fetch, std::function<Clock::time_point()> now = Clock::now);

  struct Got {
    msg::ZoneA zone;
    bool fetched = false;  // fetched by this call, not taken from the cache
  };
  // The kept record while younger than kLifetime, else a fetched one (kept
  // on success; the fetch's failure returned as is).
  Outcome<Got> Get(const std::string& zone_id);
  // After a check failed against a kept record: fetches it again, unless it
  // was fetched less than kMinRefresh ago (then the kept one comes back
  // with fetched = false).
  Outcome<Got> Refresh(const std::string& zone_id);

 private:
  struct Entry {
    msg::ZoneA zone;
    Clock::time_point at;
  };
  Outcome<Got> fetch(const std::string& zone_id);

  Fetch fetch_;
  std::function<Clock::time_point()> now_;
  platform::Mutex mu_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace transfer::api
