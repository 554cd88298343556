// The node event hub.
#include "zone/service/node_watcher.h"

namespace zone::service {

// Holds shared ownership of the watchers and calls them one by one with the mutex held, so events
// raised on different threads go out one at a time, and a slow watcher delays later events and
// AddWatcher alike.
void NodeManage::AddWatcher(std::shared_ptr<NodeWatcher> watcher) {
  if (!watcher) return;
  platform::MutexLock lock(mu_);
  watchers_.push_back(std::move(watcher));
}

void NodeManage::NotifyNodeOnline(const NodeRecord& node) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnNodeOnline(node);
}

void NodeManage::NotifyNodeKeepalive(const NodeRecord& node) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnNodeKeepalive(node);
}

void NodeManage::NotifyNodeOffline(const NodeRecord& node) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnNodeOffline(node);
}

}  // namespace zone::service
