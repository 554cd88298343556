// Node administration for the platform back end and the maintenance
// routes: the node list and detail, node edits, the count of online nodes
// and kicking every node off.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "transfer/msg/outcome.h"
#include "zone/api/msg/admin_msg.h"
#include "zone/service/node_registry.h"

namespace zone::service {

class NodeAdmin {
 public:
  // `db` is not owned and must outlive the object.
  NodeAdmin(platform::db::Executor& db, std::shared_ptr<NodeRegistry> registry);

  // Every node row with its detail; ErrDBFailed when the rows cannot be read.
  transfer::Outcome<msg::NodeList> ListNodes();
  // ErrResourceNotFound for an unknown id, ErrDBFailed for a failed read.
  transfer::Outcome<msg::NodeDetail> GetNodeDetail(const std::string& id);
  // Writes the present members only (nothing at all when none is present).
  // ErrInvalidParam for a public address that is not an IP literal (empty
  // clears it), a bandwidth above 2^31 - 1 or a description over 100
  // characters; ErrResourceNotFound for an unknown id; ErrDBFailed.
  transfer::Outcome<> EditNode(const std::string& id, const msg::NodeEdit& edit);
  // Nodes whose record was refreshed within the last 15 s; each stale one
  // goes through the offline sequence (and is not counted). The ad hoc
  // error when the records cannot be read.
  transfer::Outcome<msg::NodeNum> OnlineNodeNum();
  // Runs the offline sequence of every node in the record hash.
  transfer::Outcome<> KickOffNodes();

  // The detail of one row: copied columns, and from an online record its
  // versions, uptime and last report.
  msg::NodeDetail FillNodeDetail(const models::Node& row);

 private:
  // The record of a listed node, or nullopt after dropping a record whose
  // row is gone or which does not decode; other failures are logged and
  // give nullopt too.
  std::optional<NodeRecord> recordOf(const std::string& id);

  platform::db::Executor& db_;
  std::shared_ptr<NodeRegistry> registry_;
};

}  // namespace zone::service
