// Who the node is at its zone right now: its node id, the zone's id, the
// node token of the last login and the key the zone signs its calls to this
// node with. Written by the zone client, read by every task and request.
#pragma once

#include <string>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service {

// Thread-safe; every read gives whole values of one moment.
class NodeIdentity {
 public:
  struct Login {
    std::string node_id;
    std::string zone_id;
    std::string token;    // node -> zone calls; never logged
    std::string api_key;  // zone -> node calls; kept in memory only, never logged
  };

  void SetNodeId(std::string node_id);
  // After a successful login: all four at once.
  void SetLogin(Login login);

  std::string NodeId() const;
  std::string ZoneId() const;
  std::string Token() const;
  Login Get() const;

 private:
  mutable platform::Mutex mu_;
  Login login_ GUARDED_BY(mu_);
};

}  // namespace node::service
