// Registration, login, keepalive and liveness of nodes.
#include "zone/service/node_registry.h"

#include <algorithm>

#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "zone/models/node.h"
#include "zone/service/instance_bandwidth.h"
#include "zone/service/net_addr.h"
#include "zone/service/secrets.h"

namespace zone::service {

using transfer::ErrDBFailed;
using transfer::ErrInvalidParam;
using transfer::ErrNotAllowed;
using transfer::ErrResourceNotFound;
using transfer::ErrUnauthorized;

namespace {

// Carries a node through its life: Register creates or renews its table row, Login checks the
// password and stores a fresh record in Redis, Keepalive moves the record's timestamp forward, and
// offline saves the last state and deletes the record. GetNode joins row and record for all of
// these. Liveness rests on the record's timestamp alone, so a node that stops calling lapses by
// itself, but its record stays until someone asks to kick it. The hub is told of logins,
// keepalives and departures.
constexpr char kTypeCommon[] = "common";
constexpr char kTypeAws[] = "aws";

// A missing key and an empty value look the same to callers, which then test for empty only.
std::string awsValue(const std::map<std::string, std::string>& aws, const std::string& key) {
  auto it = aws.find(key);
  return it == aws.end() ? std::string() : it->second;
}

}  // namespace

NodeRegistry::NodeRegistry(platform::db::Executor& db, std::shared_ptr<NodeStore> store,
                           std::shared_ptr<NodeManage> hub, std::shared_ptr<const ZoneTokens> tokens,
                           std::shared_ptr<const ZoneSettings> settings, Clock clock, Spawner spawn)
    : db_(db),
      store_(std::move(store)),
      hub_(std::move(hub)),
      tokens_(std::move(tokens)),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      spawn_(std::move(spawn)) {}

// ---------------------------------------------------------------- register

transfer::Outcome<msg::NodeRegisterRsp> NodeRegistry::Register(const RegisterContext& ctx) {
  // The empty check comes first: with no secret configured, a request with an empty secret would
  // otherwise match.
  if (settings_->register_secret.empty() || !SecretEqual(ctx.req.register_secret, settings_->register_secret)) {
    OSVIK_ERRORF("node register from %s refused: %s\n", ctx.ip,
                 settings_->register_secret.empty() ? "no registration secret is configured"
                                                    : "wrong or missing registration secret");
    return ErrUnauthorized;
  }
  // The plain password goes out in the answer only; the table gets the verifier made from it, so
  // it cannot be read back later.
  auto password = RandomHex(kNodePasswordBytes);
  if (!password.ok()) return ErrDBFailed;
  auto verifier = MakePasswordVerifier(*password);
  if (!verifier.ok()) {
    OSVIK_ERRORF("node register: %s\n", verifier.status().message());
    return ErrDBFailed;
  }
  // An unknown type leaves this initial value in place and is answered with it.
  transfer::Outcome<std::string> id = ErrDBFailed;
  if (ctx.req.type == kTypeCommon) {
    id = registerCommon(ctx, *verifier);
  } else if (ctx.req.type == kTypeAws) {
    id = registerAws(ctx, *verifier);
  } else {
    OSVIK_ERRORF("unknown node type:%s\n", ctx.req.type);
  }
  if (!id.ok()) return id.fault();
  OSVIK_INFOF("node registered: %s (%s) from %s\n", *id, ctx.req.type, ctx.ip);
  return msg::NodeRegisterRsp{*id, *password};
}

// The id is generated here, so a node registering twice gets two rows, each with its own password.
transfer::Outcome<std::string> NodeRegistry::registerCommon(const RegisterContext& ctx, const std::string& verifier) {
  auto ip = CanonicalIp(ctx.ip);
  if (!ip.ok()) return ErrInvalidParam;
  models::Node row;
  row.id = mirel::GetMongoObjectId();
  row.password = verifier;
  row.addr = *ip;
  // The row stays disabled until the first successful login.
  row.enable = false;
  row.priority = ctx.req.priority;
  if (auto s = models::InsertNode(db_, row); !s.ok()) {
    OSVIK_ERRORF("node register: insert %s: %s\n", row.id, s.message());
    return ErrDBFailed;
  }
  return row.id;
}

transfer::Outcome<std::string> NodeRegistry::registerAws(const RegisterContext& ctx, const std::string& verifier) {
  const auto& aws = ctx.req.aws;
  if (aws.empty()) {
    OSVIK_ERRORF("node register: type aws without \"aws\" data\n");
    return ErrDBFailed;
  }
  const std::string id = awsValue(aws, "instance-id");
  // The instance id becomes the row's id, so it has to fit that column.
  if (id.empty() || id.size() > static_cast<size_t>(models::kNodeIdMaxLength)) {
    OSVIK_ERRORF("node register: unusable instance id '%s'\n", id);
    return ErrInvalidParam;
  }
  auto local = CanonicalIp(awsValue(aws, "local-ipv4"));
  if (!local.ok()) {
    OSVIK_ERRORF("node register %s: local-ipv4: %s\n", id, local.status().message());
    return ErrInvalidParam;
  }
  std::string public_ip = awsValue(aws, "public-ipv4");
  // A public address is optional, but one that is given must parse. On a renewed row an empty one
  // replaces the stored address.
  if (!public_ip.empty()) {
    auto p = CanonicalIp(public_ip);
    if (!p.ok()) {
      OSVIK_ERRORF("node register %s: public-ipv4: %s\n", id, p.status().message());
      return ErrInvalidParam;
    }
    public_ip = *p;
  }
  const std::string type = awsValue(aws, "instance-type");

  auto found = models::GetNode(db_, id);
  // Not finding the row is the normal first registration; any other failure stops here, since it
  // leaves open whether to insert or update.
  if (!found.ok() && !models::IsNotExist(found.status())) {
    OSVIK_ERRORF("node register %s: %s\n", id, found.status().message());
    return ErrDBFailed;
  }
  // A known instance keeps its row, and columns not set below, such as last_login_at, survive. The
  // password is replaced, so the earlier one no longer passes Login.
  models::Node row = found.ok() ? std::move(*found) : models::Node{};
  row.id = id;
  row.password = verifier;
  row.addr = *local;
  row.enable = false;
  row.priority = ctx.req.priority;
  row.public_ip = public_ip;
  row.rx_bandwidth = InstanceTypeRxBandwidth(type);
  row.tx_bandwidth = InstanceTypeTxBandwidth(type);
  // The update writes only the named columns: a field newly set above must be added to the list as
  // well, or it is saved on insert but not on update.
  platform::Status s =
      found.ok()
          ? models::UpdateNode(db_, row,
                               {"password", "addr", "enable", "priority", "public_ip", "rx_bandwidth", "tx_bandwidth"})
          : models::InsertNode(db_, row);
  if (!s.ok()) {
    OSVIK_ERRORF("node register %s: %s\n", id, s.message());
    return ErrDBFailed;
  }
  return id;
}

// ---------------------------------------------------------------- login

transfer::Outcome<msg::NodeLoginRsp> NodeRegistry::Login(const msg::NodeLoginReq& req) {
  OSVIK_INFOF("node login: %s\n", req.id);
  // "@" separates storage name and node id in the storage registry.
  for (const auto& st : req.storages) {
    if (st.name.find('@') != std::string::npos) {
      OSVIK_ERRORF("node login %s: storage name '%s' holds '@'\n", req.id, st.name);
      return ErrInvalidParam;
    }
  }
  auto row = models::GetNode(db_, req.id);
  if (!row.ok()) {
    if (models::IsNotExist(row.status())) {
      OSVIK_INFOF("node not exist\n");
      return ErrResourceNotFound;
    }
    OSVIK_ERRORF("node login %s: %s\n", req.id, row.status().message());
    return ErrDBFailed;
  }
  // The password is checked before the record is touched, so a failed attempt neither creates a
  // record nor changes the key in use.
  if (!VerifyPassword(req.password, row->password)) {
    OSVIK_ERRORF("node login %s: wrong password\n", req.id);
    return ErrUnauthorized;
  }
  auto record = GetNode(req.id, &*row);
  if (!record.ok()) {
    OSVIK_ERRORF("node login %s: %s\n", req.id, record.status().message());
    return ErrDBFailed;
  }
  auto api_key = RandomHex(kNodeApiKeyBytes);
  if (!api_key.ok()) return ErrDBFailed;

  NodeRecord& node = *record;
  // One clock reading serves both the login time and the timestamp, so that uptime starts at
  // exactly 0.
  const int64_t now = clock_();
  node.row.last_login_at = now;
  node.row.enable = true;
  node.version = req.version;
  node.kesto_version = req.kesto_version;
  node.os = req.os;
  node.interface_addrs = req.interface_addrs;
  // The load report of an earlier session is dropped; only the storages are known until a
  // keepalive brings a report, and CanSave can work with them at once.
  node.info = msg::NodeInfo{};
  node.info->storages = req.storages;
  node.update_timestamp = now;
  node.api_key = *api_key;
  // The record carries the key of the zone's calls to the node: a login
  // whose record is not stored would hand out a key the zone does not have.
  if (auto s = store_->Put(node); !s.ok()) {
    OSVIK_ERRORF("node login %s: store record: %s\n", req.id, s.message());
    return ErrDBFailed;
  }

  auto token = tokens_->NodeToken(node.row);
  if (!token.ok()) {
    OSVIK_ERRORF("node login %s: token: %s\n", req.id, token.status().message());
    return ErrDBFailed;
  }

  const auto& addrs = req.interface_addrs;
  // The row's interface address is kept while the node still reports it, else the first reported
  // one is taken. With B in the row, a report of A, B keeps B, and a report of A, C switches to A.
  // An empty report changes nothing.
  if (!addrs.empty() && std::find(addrs.begin(), addrs.end(), node.row.interface_addr) == addrs.end()) {
    node.row.interface_addr = addrs.front();
  }
  // A failure here is only logged: the record with the new key is stored already, so the login can
  // stand, with the table lagging behind.
  if (auto s = models::UpdateNode(db_, node.row, {"last_login_at", "enable", "interface_addr"}); !s.ok()) {
    OSVIK_ERRORF("node login %s: save row: %s\n", req.id, s.message());
  }
  // The hub hears of the node only after its record is stored.
  hub_->NotifyNodeOnline(node);
  return msg::NodeLoginRsp{*token, tokens_->zone_id(), node.api_key};
}

// ---------------------------------------------------------------- keepalive

transfer::Outcome<> NodeRegistry::Keepalive(const std::string& node_id, const models::Node* row,
                                            const msg::NodeKeepaliveReq& req) {
  auto record = GetNode(node_id, row);
  if (!record.ok()) return transfer::AdHocError(record.status().message());
  NodeRecord& node = *record;
  // A lapsed node cannot revive itself by keepalive and has to log in again. This also refuses a
  // record GetNode has just created, whose timestamp is 0. Nothing is kicked here.
  if (!IsOnline(node, false)) return ErrNotAllowed;
  // A keepalive without a report keeps the previous one.
  if (req.report) node.info = req.report;
  node.update_timestamp = clock_();
  // A failed write does not fail the call, but the stored timestamp stays old, so the node lapses
  // if later writes fail too.
  if (auto s = store_->Put(node); !s.ok()) {
    OSVIK_ERRORF("node keepalive %s: store record: %s\n", node_id, s.message());
  }
  hub_->NotifyNodeKeepalive(node);
  return {};
}

// ---------------------------------------------------------------- records

platform::Result<NodeRecord> NodeRegistry::GetNode(const std::string& id, const models::Node* row) {
  NodeRecord node;
  if (row != nullptr) {
    node.row = *row;
  } else {
    auto read = models::GetNode(db_, id);
    if (!read.ok()) return read.status();
    node.row = std::move(*read);
  }
  // Up to two rounds: a record created by someone else between our read
  // and our HSETNX is read again, never overwritten.
  for (int round = 0; round < 2; ++round) {
    auto text = store_->Get(id);
    if (!text.ok()) return text.status();
    // The outer result tells whether the read worked, the inner optional whether a record exists.
    if (*text) {
      OSVIK_DEBUGF("node(%s) record: %s\n", id, MaskedNodeRecordText(**text));
      // A record that does not decode is returned as an error and left in place; replacing it is
      // not this method's decision.
      if (auto s = DecodeNodeRecord(**text, &node); !s.ok()) return s;
      return node;
    }
    OSVIK_WARNINGF("get node(%s) failed, create new node\n", id);
    auto created = store_->Create(node);
    if (!created.ok()) return created.status();
    // False means that another writer created the record first; the next round reads theirs.
    if (*created) return node;
  }
  // Reached when, twice in a row, the record was absent on the read and present on the create.
  return platform::Status(platform::Code::kConflict, "node(" + id + ") record keeps changing");
}

platform::Result<std::vector<std::pair<std::string, std::string>>> NodeRegistry::GetAllNode() {
  return store_->GetAll();
}

bool NodeRegistry::IsOnline(const NodeRecord& node, bool kick) {
  const int64_t now = clock_();
  // Timestamp 0 marks a record without any login and is never online. A timestamp ahead of this
  // clock gives a negative difference and counts as online.
  if (node.update_timestamp > 0 && now - node.update_timestamp <= kNodeKeepaliveTimeoutSec) return true;
  OSVIK_WARNINGF("node isn't online, %d %d\n", node.update_timestamp, now);
  if (kick) offline(node);
  return false;
}

// Unlike IsOnline, this does not look at the timestamp: the node goes offline even if it has just
// been refreshed.
bool NodeRegistry::Kickoff(const NodeRecord& node, bool kick) {
  if (kick) offline(node);
  return false;
}

int64_t NodeRegistry::Uptime(const NodeRecord& node) {
  if (!IsOnline(node, false)) return 0;
  // Measured up to the last refresh, not to now: login at 1000, last keepalive at 1600 and a call
  // at 1610 give 600.
  return node.update_timestamp - node.row.last_login_at;
}

void NodeRegistry::DropRecord(const std::string& id) {
  if (auto s = store_->Del(id); !s.ok()) OSVIK_ERRORF("del node(%s) record: %s\n", id, s.message());
}

// The row is saved before returning, while deleting the record and telling the hub are left to a
// background task. The record can therefore still be there when the caller goes on.
void NodeRegistry::offline(const NodeRecord& node) {
  // A record that was never refreshed has no time worth saving; writing it would overwrite
  // last_update_at with 0.
  if (node.update_timestamp > 0) {
    models::Node row = node.row;
    row.last_update_at = node.update_timestamp;
    row.enable = false;
    if (auto s = models::UpdateNode(db_, row, {"last_update_at", "enable"}); !s.ok()) {
      OSVIK_ERRORF("node(%s) offline: save row: %s\n", node.id(), s.message());
    }
  }
  // The task holds the shared pointers and its own copy of the record instead of this, so it may
  // outlive both the registry and the caller's record.
  spawn_([store = store_, hub = hub_, node] {
    OSVIK_WARNINGF("Del node(%s) cache\n", node.id());
    if (auto s = store->Del(node.id()); !s.ok()) OSVIK_ERRORF("del node(%s) record: %s\n", node.id(), s.message());
    // Sent even when the deletion failed, so listeners learn of the departure either way.
    hub->NotifyNodeOffline(node);
  });
}

// ---------------------------------------------------------------- storage room

bool CanSave(const NodeRecord& node, uint64_t size, std::string_view storage_type) {
  // Without a report no room is known, so the node is passed over.
  if (!node.info) return false;
  for (const auto& s : node.info->storages) {
    // One storage must hold the whole size, as rooms are not added up: two "fs" storages with 6
    // free each do not take a size of 10.
    if (s.type != storage_type) continue;
    if (s.type == "fs" || s.type == "nas") {
      if (s.free_size >= size) return true;
    } else if (s.type == "s3") {
      // For "s3" the limit is the room left in the cache. The values are unsigned, so a cache
      // filled beyond its total, say 130 of 100, is taken as 0 instead of wrapping to a huge room.
      uint64_t room = s.cache_total_size > s.cache_used_size ? s.cache_total_size - s.cache_used_size : 0;
      if (room >= size) return true;
    }
  }
  return false;
}

}  // namespace zone::service
