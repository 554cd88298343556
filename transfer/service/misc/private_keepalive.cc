// Keepalives of active users, handed to a pool without waiting.
#include "transfer/service/misc/private_keepalive.h"

#include "osvik/utils/log/log.h"

namespace transfer::misc {

PrivateKeepalive::PrivateKeepalive(const rpc::Manage* manage, WatcherOptions options, int n)
    : manage_(manage), options_(std::move(options)), pool_(n, [this](std::string id) { return keepalive(id); }) {}

PrivateKeepalive::~PrivateKeepalive() = default;

void PrivateKeepalive::OnTaskStart(const core::Task& task) { input(task.row.user_id); }
void PrivateKeepalive::OnTaskRunning(const core::Task& task, const msg::TaskState&) { input(task.row.user_id); }

void PrivateKeepalive::input(const std::string& user_id) {
  if (auto s = pool_.PutNoWait(user_id); !s.ok()) {
    counters_.Dropped();
    OSVIK_ERRORF("keepalive of %s dropped: %s\n", user_id, s.message());
    return;
  }
  counters_.Queued();
}

platform::Status PrivateKeepalive::keepalive(const std::string& user_id) {
  if (!options_.use_manage_rpc || manage_ == nullptr) return {};
  if (auto r = manage_->PrivateKeepalive(user_id); !r.ok()) {
    counters_.Failed();
    OSVIK_ERRORF("%s private keepalive failed: %s\n", user_id, r.fault().ToString());
  }
  return {};
}

}  // namespace transfer::misc
