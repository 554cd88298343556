// The node's identity at its zone, under one lock.
#include "node/service/zone/identity.h"

namespace node::service {

void NodeIdentity::SetNodeId(std::string node_id) {
  std::lock_guard<std::mutex> lk(mu_);
  login_.node_id = std::move(node_id);
}

void NodeIdentity::SetLogin(Login login) {
  std::lock_guard<std::mutex> lk(mu_);
  login_ = std::move(login);
}

std::string NodeIdentity::NodeId() const {
  std::lock_guard<std::mutex> lk(mu_);
  return login_.node_id;
}

std::string NodeIdentity::ZoneId() const {
  std::lock_guard<std::mutex> lk(mu_);
  return login_.zone_id;
}

std::string NodeIdentity::Token() const {
  std::lock_guard<std::mutex> lk(mu_);
  return login_.token;
}

NodeIdentity::Login NodeIdentity::Get() const {
  std::lock_guard<std::mutex> lk(mu_);
  return login_;
}

}  // namespace node::service
