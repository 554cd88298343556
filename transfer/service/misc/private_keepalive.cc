// Keepalives of active users, handed to a pool without waiting.
#include "transfer/service/misc/private_keepalive.h"

#include <algorithm>

#include "osvik/utils/log/log.h"

namespace transfer::misc {

PrivateKeepalive::PrivateKeepalive(const rpc::Manage* manage, WatcherOptions options, int n)
    : manage_(manage), options_(std::move(options)), pool_(n, [this](std::string id) { return keepalive(id); }) {}

PrivateKeepalive::~PrivateKeepalive() = default;

void PrivateKeepalive::OnTaskStart(const core::Task& task) { input(task.row.user_id); }
void PrivateKeepalive::OnTaskRunning(const core::Task& task, const msg::TaskState&) { input(task.row.user_id); }

// Gathers the distinct users first, so reports for A, B, A make two calls, A then B. The pointers
// refer to strings inside batch and hold only while it does.
void PrivateKeepalive::OnTaskRunningBatch(const std::vector<core::TaskRunning>& batch) {
  std::vector<const std::string*> users;
  for (const core::TaskRunning& r : batch) {
    const std::string& u = r.task.row.user_id;
    if (std::none_of(users.begin(), users.end(), [&](const std::string* seen) { return *seen == u; })) {
      users.push_back(&u);
    }
  }
  for (const std::string* u : users) input(*u);
}

// Counts each call once, as queued or as dropped, so the two add up to the calls made.
void PrivateKeepalive::input(const std::string& user_id) {
  if (auto s = pool_.PutNoWait(user_id); !s.ok()) {
    dropped(user_id, s);
    return;
  }
  counters_.Queued();
}

void PrivateKeepalive::dropped(const std::string& user_id, const platform::Status& why) {
  counters_.Dropped();
  unwarned_.fetch_add(1, std::memory_order_relaxed);
  const int64_t now = options_.Now();
  int64_t last = last_warning_.load();
  // INT64_MIN means no warning yet and is tested first, since subtracting it would overflow. With
  // the last warning at 100, a drop at 109 stays silent and one at 110 warns.
  if (last != INT64_MIN && now - last < kKeepaliveDropWarnInterval) return;
  // Of threads racing past the interval check, one wins the exchange. A loser's drop is already in
  // unwarned_, so this warning or a later one reports it.
  if (!last_warning_.compare_exchange_strong(last, now)) return;  // another thread warns
  const uint64_t n = unwarned_.exchange(0);
  OSVIK_WARNINGF("%d keepalives dropped since the last warning (%d in all; the latest of %s): %s\n", n,
                 counters_.Get().dropped, user_id, why.message());
}

// Returns OK even when the call fails: the failure is counted and logged here.
platform::Status PrivateKeepalive::keepalive(const std::string& user_id) {
  if (!options_.use_manage_rpc || manage_ == nullptr) return {};
  if (auto r = manage_->PrivateKeepalive(user_id); !r.ok()) {
    counters_.Failed();
    OSVIK_ERRORF("%s private keepalive failed: %s\n", user_id, r.fault().ToString());
  }
  return {};
}

}  // namespace transfer::misc
