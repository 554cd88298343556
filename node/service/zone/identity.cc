// The node's identity at its zone, under one lock.
#include "node/service/zone/identity.h"

namespace node::service {

// One mutex covers the whole login record, and reads return copies, so a later write cannot change
// what a caller holds.
void NodeIdentity::SetNodeId(std::string node_id) {
  platform::MutexLock lk(mu_);
  login_.node_id = std::move(node_id);
}

void NodeIdentity::SetLogin(Login login) {
  platform::MutexLock lk(mu_);
  login_ = std::move(login);
}

std::string NodeIdentity::NodeId() const {
  platform::MutexLock lk(mu_);
  return login_.node_id;
}

std::string NodeIdentity::ZoneId() const {
  platform::MutexLock lk(mu_);
  return login_.zone_id;
}

std::string NodeIdentity::Token() const {
  platform::MutexLock lk(mu_);
  return login_.token;
}

// Separate NodeId and Token calls may straddle a SetLogin; one Get yields values that belong
// together.
NodeIdentity::Login NodeIdentity::Get() const {
  platform::MutexLock lk(mu_);
  return login_;
}

}  // namespace node::service
