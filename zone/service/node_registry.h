// The node registry: registration, login, keepalive and liveness of the
// zone's transfer nodes. Each node is kept twice: its table row (identity,
// password verifier, addresses, limits) and its live record in Redis. A
// node is online for kNodeKeepaliveTimeoutSec after its last login or
// keepalive; offline nodes are found lazily, when a caller asks with the
// kick flag, and are then disabled in the table, dropped from Redis and
// announced to the node watchers.
//
// Thread-safe: requests for different nodes run concurrently. Records are
// read, changed and written back without a lock, so two requests for one
// node may overwrite each other's record (the last write wins).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/msg/outcome.h"
#include "zone/api/msg/node_msg.h"
#include "zone/service/node_record.h"
#include "zone/service/node_store.h"
#include "zone/service/node_watcher.h"
#include "zone/service/runtime.h"
#include "zone/service/settings.h"
#include "zone/service/tokens.h"

namespace zone::service {

// A registration request with the caller's address (see ClientAddress).
struct RegisterContext {
  msg::NodeRegisterReq req;
  std::string ip;
};

// Bytes of randomness in a node password and in a node API key.
inline constexpr size_t kNodePasswordBytes = 32;
inline constexpr size_t kNodeApiKeyBytes = 32;

class NodeRegistry {
 public:
  // Everything is shared with the caller and must outlive every background
  // task the registry starts (the offline sequences); `db` is not owned
  // and must outlive the registry.
  NodeRegistry(platform::db::Executor& db, std::shared_ptr<NodeStore> store, std::shared_ptr<NodeManage> hub,
               std::shared_ptr<const ZoneTokens> tokens, std::shared_ptr<const ZoneSettings> settings, Clock clock,
               Spawner spawn);

  // Registers a node. Errors: ErrUnauthorized when the request lacks the
  // zone's registration secret (or none is configured); ErrInvalidParam
  // for an unusable address or instance id; ErrDBFailed for every other
  // failure (an "aws" request without "aws" data or an unknown type
  // included). "common" makes a new node; "aws" keeps the instance id and
  // renews password, addresses and bandwidths.
  transfer::Outcome<msg::NodeRegisterRsp> Register(const RegisterContext& ctx);

  // Logs a node in: checks its password, refreshes its record (online
  // from now on), issues its token and a new API key, tells the watchers.
  // Errors: ErrInvalidParam (a storage name holds "@"),
  // ErrResourceNotFound (no such node), ErrUnauthorized (wrong password),
  // ErrDBFailed (any other failure).
  transfer::Outcome<msg::NodeLoginRsp> Login(const msg::NodeLoginReq& req);

  // A keepalive of node `node_id`, whose row the caller may already have
  // read (else null). Errors: ErrNotAllowed when the node is not online (it
  // must log in again); the ad hoc error (500/100) when its record cannot
  // be read.
  transfer::Outcome<> Keepalive(const std::string& node_id, const models::Node* row, const msg::NodeKeepaliveReq& req);

  // A node's record with its row attached (the given row, or one read now).
  // A record that is confirmed absent from Redis is created empty (offline
  // until the node logs in) with HSETNX, so it never overwrites one stored
  // meanwhile. Errors: the row's read error (ErrNotExist included), the
  // Redis error of reading the record, the decoding error of a stored one.
  [[nodiscard]] platform::Result<NodeRecord> GetNode(const std::string& id, const models::Node* row = nullptr);
  // Every (node id, record JSON) pair of the record hash.
  [[nodiscard]] platform::Result<std::vector<std::pair<std::string, std::string>>> GetAllNode();

  // Online test. When offline and `kick` is set, the offline sequence runs
  // (row: enable false, last_update_at = the last stamp; then in the
  // background the record goes from Redis and the watchers are told).
  bool IsOnline(const NodeRecord& node, bool kick);
  // With `kick`, runs the offline sequence whatever the stamp; always false.
  bool Kickoff(const NodeRecord& node, bool kick);
  // Seconds from the last login to the last stamp; 0 when not online.
  int64_t Uptime(const NodeRecord& node);

  // Removes a record whose row is gone; the failure is only logged.
  void DropRecord(const std::string& id);

  int64_t Now() const { return clock_(); }
  NodeManage& hub() { return *hub_; }

 private:
  transfer::Outcome<std::string> registerCommon(const RegisterContext& ctx, const std::string& verifier);
  transfer::Outcome<std::string> registerAws(const RegisterContext& ctx, const std::string& verifier);
  void offline(const NodeRecord& node);

  platform::db::Executor& db_;
  std::shared_ptr<NodeStore> store_;
  std::shared_ptr<NodeManage> hub_;
  std::shared_ptr<const ZoneTokens> tokens_;
  std::shared_ptr<const ZoneSettings> settings_;
  Clock clock_;
  Spawner spawn_;
};

// Whether a reported storage of `storage_type` can take `size` bytes: "fs"
// and "nas" by free size, "s3" by room in its local cache. False without a
// report.
bool CanSave(const NodeRecord& node, uint64_t size, std::string_view storage_type);

}  // namespace zone::service
