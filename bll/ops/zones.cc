// The zone and node steps.
#include "bll/ops/zones.h"

#include <chrono>

#include "bll/ops/sort_key.h"
#include "bll/ops/trim.h"
#include "infras/rpc/service_rpcs.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {
namespace {

namespace m = domain::models;

constexpr std::chrono::seconds kZoneTimeout{5};
constexpr size_t kAddressMax = 255;
constexpr size_t kNodeDescriptionMax = 100;
const char* kZoneIncomplete = "host or secretkey or name is empty";

infras::rpc::ZoneRPC zoneClient(const ZoneCalls& calls, const m::Zone& zone, const std::string& manager_code) {
  return infras::rpc::ZoneRPC(zone, manager_code, calls.key_prefix, calls.now, kZoneTimeout);
}

// The figures summed over a zone's node list: all zero and no list when
// the zone reports no node, whatever list came with it.
m::ZoneStat zoneStat(const infras::rpc::NodesRsp& rsp) {
  m::ZoneStat stat;
  if (rsp.total <= 0) return stat;
  stat.nodes_cnt = rsp.total;
  for (const auto& n : rsp.nodes) {
    if (n.is_online) ++stat.online_nodes_cnt;
    stat.total_storage_size += n.total_storage_size;
    stat.free_storage_size += n.free_storage_size;
    stat.rx_bandwidth_usage += n.rx_bandwidth_usage;
    stat.tx_bandwidth_usage += n.tx_bandwidth_usage;
    stat.upload_tasks_num += n.upload_tasks_num;
    stat.download_tasks_num += n.download_tasks_num;
  }
  stat.nodes = rsp.nodes;
  return stat;
}

// The zone's figures from its service, or the call's failure.
Outcome<m::ZoneStat> gatherStat(const ZoneCalls& calls, const m::Zone& zone, const std::string& code) {
  auto nodes = zoneClient(calls, zone, code).GetNodes();
  if (!nodes.ok()) return bll::FromRpcFailure(nodes.failure());
  return zoneStat(*nodes);
}

// The zone `id`; 500/151 with the text for any failure, a missing zone
// ("not found") included.
Outcome<m::Zone> readZone(UseCases& uc, const std::string& id) {
  auto z = uc.ZoneUC.Repository()->GetById(id);
  if (!z.ok()) return bll::NewDatabaseError(z.status().message());
  return std::move(z).value();
}

Outcome<std::string> managerCode(UseCases& uc) {
  auto c = uc.ServerConfigUC.Repository()->GetServerConfig();
  if (!c.ok()) return bll::NewDatabaseError(c.status().message());
  return c->zerin_manager_code;
}

// The zone `zone_id` and the manager code, or the refusal.
std::optional<Error> zoneAndCode(UseCases& uc, const std::string& zone_id, m::Zone* zone, std::string* code) {
  auto z = readZone(uc, zone_id);
  if (auto* e = std::get_if<Error>(&z)) return *e;
  auto c = managerCode(uc);
  if (auto* e = std::get_if<Error>(&c)) return *e;
  *zone = std::move(std::get<m::Zone>(z));
  *code = std::move(std::get<std::string>(c));
  return std::nullopt;
}

std::optional<Error> done(const infras::rpc::RpcStatus& r) {
  if (!r.ok()) return bll::FromRpcFailure(r.failure());
  return std::nullopt;
}

// A zone without host, secret or name is never sent, so no zone's tokens
// are keyed by the bare prefix.
bool complete(const m::Zone& z) { return !z.host.empty() && !z.secret_key.empty() && !z.name.empty(); }

}  // namespace

Outcome<ZonePage> ListZones(UseCases& uc, const ZoneCalls& calls, const Bound<ZoneListRequest>& ask) {
  if (const auto* e = std::get_if<Error>(&ask)) return *e;
  const auto& a = std::get<ZoneListRequest>(ask);
  domain::repos::ZoneQuery q;
  q.limit = a.limit;
  q.offset = a.offset;
  q.filter = a.filter;
  q.company_id = a.company_id;
  if (a.type) q.type = *a.type;
  if (!a.order_by.empty()) {
    auto checked = ListSortKey(a.order_by, ZoneListKeys());
    if (auto* e = std::get_if<Error>(&checked)) return *e;
    q.orders.push_back(std::get<std::string>(checked));
  }
  auto zones = uc.ZoneUC.Repository()->Find(&q);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  auto code = managerCode(uc);
  if (auto* e = std::get_if<Error>(&code)) return *e;
  ZonePage page;
  page.total = zones->total;
  for (auto& z : zones->rows) {
    ZoneEntry entry{std::move(z), std::nullopt};
    auto stat = gatherStat(calls, entry.zone, std::get<std::string>(code));
    if (auto* e = std::get_if<Error>(&stat)) {
      OSVIK_WARNINGF("[GetZones] get nodes error = %s\n", e->Text());
    } else {
      entry.stat = std::move(std::get<m::ZoneStat>(stat));
    }
    page.entries.push_back(std::move(entry));
  }
  return page;
}

std::optional<Error> CreateZone(UseCases& uc, const Bound<m::Zone>& zone) {
  if (const auto* e = std::get_if<Error>(&zone)) return *e;
  const auto& z = std::get<m::Zone>(zone);
  if (!complete(z)) return bll::NewInvalidParamError(kZoneIncomplete);
  return done(uc.ZoneUC.CreateZone({}, z));
}

Outcome<ZoneEntry> GetZone(UseCases& uc, const ZoneCalls& calls, const std::string& id, bool with_stat) {
  auto zone = readZone(uc, id);
  if (auto* e = std::get_if<Error>(&zone)) return *e;
  ZoneEntry entry{std::move(std::get<m::Zone>(zone)), std::nullopt};
  if (with_stat) {
    auto code = managerCode(uc);
    if (auto* e = std::get_if<Error>(&code)) return *e;
    auto stat = gatherStat(calls, entry.zone, std::get<std::string>(code));
    if (auto* e = std::get_if<Error>(&stat)) return *e;
    entry.stat = std::move(std::get<m::ZoneStat>(stat));
  }
  return entry;
}

std::optional<Error> EditZone(UseCases& uc, const std::string& id, const Bound<ZoneEdit>& edit) {
  if (const auto* e = std::get_if<Error>(&edit)) return *e;
  const auto& in = std::get<ZoneEdit>(edit);
  auto zone = readZone(uc, id);
  if (auto* e = std::get_if<Error>(&zone)) return *e;
  m::Zone z = std::get<m::Zone>(zone);
  if (in.host) z.host = *in.host;
  if (in.secret_key) z.secret_key = *in.secret_key;
  if (in.name) z.name = *in.name;
  if (in.description) z.description = *in.description;
  if (in.type) z.type = *in.type;
  if (!complete(z)) return bll::NewInvalidParamError(kZoneIncomplete);
  return done(uc.ZoneUC.EditZone({}, z.id, z));
}

std::optional<Error> DeleteZone(UseCases& uc, const std::string& id) { return done(uc.ZoneUC.DeleteZone(id)); }

Outcome<m::Node> GetNode(UseCases& uc, const ZoneCalls& calls, const std::string& zone_id, const std::string& node_id) {
  m::Zone z;
  std::string code;
  if (auto e = zoneAndCode(uc, zone_id, &z, &code)) return *e;
  auto node = zoneClient(calls, z, code).GetNode(node_id);
  if (!node.ok()) return bll::FromRpcFailure(node.failure());
  return std::move(node).value();
}

std::optional<Error> EditNode(UseCases& uc, const ZoneCalls& calls, const std::string& zone_id,
                              const std::string& node_id, const Bound<NodeEdit>& edit) {
  if (const auto* e = std::get_if<Error>(&edit)) return *e;
  NodeEdit in = std::get<NodeEdit>(edit);
  m::Zone z;
  std::string code;
  if (auto e = zoneAndCode(uc, zone_id, &z, &code)) return e;
  if (in.public_address) {
    in.public_address = TrimBlanks(*in.public_address);
    if (in.public_address->size() > kAddressMax) {
      return bll::NewInvalidParamError("public_address length exceeded limit.");
    }
  }
  if (in.description) {
    in.description = TrimBlanks(*in.description);
    if (in.description->size() > kNodeDescriptionMax) {
      return bll::NewInvalidParamError("description length exceeded limit.");
    }
  }
  if (in.rx_bandwidth && *in.rx_bandwidth < 0) {
    return bll::NewInvalidParamError("rx_bandwidth must be greater than 0..");
  }
  if (in.tx_bandwidth && *in.tx_bandwidth < 0) {
    return bll::NewInvalidParamError("tx_bandwidth must be greater than 0..");
  }
  auto orNull = [](const auto& v) { return v ? infras::rpc::Json(*v) : infras::rpc::Json(nullptr); };
  const infras::rpc::Json body{{"public_address", orNull(in.public_address)},
                               {"description", orNull(in.description)},
                               {"rx_bandwidth", orNull(in.rx_bandwidth)},
                               {"tx_bandwidth", orNull(in.tx_bandwidth)}};
  return done(zoneClient(calls, z, code).EditNode(node_id, body));
}

}  // namespace bll::ops
