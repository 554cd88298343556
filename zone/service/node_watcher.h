// Node events and their hub: everything that follows nodes (the storage
// registry, the external scheduler) is a NodeWatcher added to the one
// NodeManage at start-up, and hears of every keepalive, offline finding and
// login, in the order the watchers were added.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "zone/service/node_record.h"

namespace zone::service {

// Called under the hub's mutex on the thread that raised the event (the
// offline event on the offline sequence's background task). A watcher must
// not call back into the hub.
class NodeWatcher {
 public:
  virtual ~NodeWatcher() = default;
  virtual void OnNodeKeepalive(const NodeRecord& node) = 0;
  virtual void OnNodeOffline(const NodeRecord& node) = 0;
  virtual void OnNodeOnline(const NodeRecord& node) = 0;
};

class NodeManage {
 public:
  // Appends a watcher; null is ignored. Meant for start-up.
  void AddWatcher(std::shared_ptr<NodeWatcher> watcher);
  // Each calls the matching operation of every watcher in order, all under
  // the hub's mutex.
  void NotifyNodeOnline(const NodeRecord& node);
  void NotifyNodeKeepalive(const NodeRecord& node);
  void NotifyNodeOffline(const NodeRecord& node);

 private:
  platform::Mutex mu_;
  std::vector<std::shared_ptr<NodeWatcher>> watchers_ GUARDED_BY(mu_);
};

}  // namespace zone::service
