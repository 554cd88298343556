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

// Handed to each zone client. ListZones asks its zones one after another, so the waits on slow
// zones add up.
constexpr std::chrono::seconds kZoneTimeout{5};
constexpr size_t kAddressMax = 255;
// Both limits are compared with std::string::size(), which counts bytes, not characters: in UTF-8,
// 33 three-byte characters (99 bytes) fit a description and 34 (102 bytes) do not.
constexpr size_t kNodeDescriptionMax = 100;
const char* kZoneIncomplete = "host or secretkey or name is empty";

// Builds a new client for each call, so nothing about a zone's host or secret is kept here between
// operations.
infras::rpc::ZoneRPC zoneClient(const ZoneCalls& calls, const m::Zone& zone, const std::string& manager_code) {
  return infras::rpc::ZoneRPC(zone, manager_code, calls.key_prefix, calls.now, kZoneTimeout);
}

// The figures summed over a zone's node list: all zero and no list when
// the zone reports no node, whatever list came with it.
m::ZoneStat zoneStat(const infras::rpc::NodesRsp& rsp) {
  m::ZoneStat stat;
  if (rsp.total <= 0) return stat;
  // The count is the total the zone reported, while the sums below run over the rows it sent: a
  // total of 5 with 3 rows gives nodes_cnt 5 and at most 3 online.
  stat.nodes_cnt = rsp.total;
  for (const auto& n : rsp.nodes) {
    // Only this count depends on being online; an offline node still adds to the sums. Two nodes
    // of 100 and 50 storage, the second offline, give 1 online node and a total storage of 150.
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

// Asked of the repository at each use; nothing is cached here.
Outcome<std::string> managerCode(UseCases& uc) {
  auto c = uc.ServerConfigUC.Repository()->GetServerConfig();
  if (!c.ok()) return bll::NewDatabaseError(c.status().message());
  return c->zerin_manager_code;
}

// The zone `zone_id` and the manager code, or the refusal.
std::optional<Error> zoneAndCode(UseCases& uc, const std::string& zone_id, m::Zone* zone, std::string* code) {
  // The zone is read first, so a missing zone is answered before any trouble with the server
  // config. Both outputs are written only after both reads succeeded; on a refusal they are left
  // as they were.
  auto z = readZone(uc, zone_id);
  if (!z.ok()) return z.error();
  auto c = managerCode(uc);
  if (!c.ok()) return c.error();
  *zone = std::move(z.value());
  *code = std::move(c.value());
  return std::nullopt;
}

// Turns the service's status into an operation's answer, where an empty optional means success.
std::optional<Error> done(const infras::rpc::RpcStatus& r) {
  if (!r.ok()) return bll::FromRpcFailure(r.failure());
  return std::nullopt;
}

// A zone without host, secret or name is never sent, so no zone's tokens
// are keyed by the bare prefix.
bool complete(const m::Zone& z) { return !z.host.empty() && !z.secret_key.empty() && !z.name.empty(); }

}  // namespace

Outcome<ZonePage> ListZones(UseCases& uc, const ZoneCalls& calls, const Outcome<ZoneListRequest>& ask) {
  // `ask` holds either the request or the refusal its reader already reached; the refusal goes
  // back before the database is touched.
  if (!ask.ok()) return ask.error();
  const auto& a = ask.value();
  domain::repos::ZoneQuery q;
  q.limit = a.limit;
  q.offset = a.offset;
  q.filter = a.filter;
  q.company_id = a.company_id;
  // Tests presence, not value, so an asked type of 0 still reaches the query.
  if (a.type) q.type = *a.type;
  if (!a.order_by.empty()) {
    // The query gets the value ListSortKey returned, never the caller's raw text, and a refused
    // key ends the operation before the zones are read.
    auto checked = ListSortKey(a.order_by, ZoneListKeys());
    if (!checked.ok()) return checked.error();
    q.orders.push_back(checked.value());
  }
  auto zones = uc.ZoneUC.Repository()->Find(&q);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  // Read once for the whole page and before the loop, so a failure here refuses the list even when
  // no zone matched.
  auto code = managerCode(uc);
  if (!code.ok()) return code.error();
  ZonePage page;
  page.total = zones->total;
  for (auto& z : zones->rows) {
    // The row is moved into the entry; from here on use entry.zone, since `z` no longer holds the
    // zone.
    ZoneEntry entry{std::move(z), std::nullopt};
    auto stat = gatherStat(calls, entry.zone, code.value());
    if (!stat.ok()) {
      OSVIK_WARNINGF("[GetZones] get nodes error = %s\n", stat.error().Text());
    } else {
      entry.stat = std::move(stat.value());
    }
    page.entries.push_back(std::move(entry));
  }
  return page;
}

std::optional<Error> CreateZone(UseCases& uc, const Outcome<m::Zone>& zone) {
  if (!zone.ok()) return zone.error();
  const auto& z = zone.value();
  if (!complete(z)) return bll::NewInvalidParamError(kZoneIncomplete);
  return done(uc.ZoneUC.CreateZone({}, z));
}

Outcome<ZoneEntry> GetZone(UseCases& uc, const ZoneCalls& calls, const std::string& id, bool with_stat) {
  auto zone = readZone(uc, id);
  if (!zone.ok()) return zone.error();
  ZoneEntry entry{std::move(zone.value()), std::nullopt};
  // Without `with_stat` neither the manager code nor the zone's service is needed, so the stored
  // zone can be read while that service is down.
  if (with_stat) {
    auto code = managerCode(uc);
    if (!code.ok()) return code.error();
    auto stat = gatherStat(calls, entry.zone, code.value());
    // Unlike in ListZones, a failed call refuses the whole read instead of leaving the figures
    // out.
    if (!stat.ok()) return stat.error();
    entry.stat = std::move(stat.value());
  }
  return entry;
}

std::optional<Error> EditZone(UseCases& uc, const std::string& id, const Outcome<ZoneEdit>& edit) {
  if (!edit.ok()) return edit.error();
  const auto& in = edit.value();
  auto zone = readZone(uc, id);
  if (!zone.ok()) return zone.error();
  m::Zone z = zone.value();
  // A member that is present but empty is applied too: a description of "" clears the stored one,
  // while a host of "" reaches the completeness check below and is refused.
  if (in.host) z.host = *in.host;
  if (in.secret_key) z.secret_key = *in.secret_key;
  if (in.name) z.name = *in.name;
  if (in.description) z.description = *in.description;
  if (in.type) z.type = *in.type;
  // Checked after the merge, because the edit alone may rightly lack host, secret or name when the
  // stored zone has them.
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
                              const std::string& node_id, const Outcome<NodeEdit>& edit) {
  if (!edit.ok()) return edit.error();
  // A copy, because the trimmed texts are written back into it and are what is sent.
  NodeEdit in = edit.value();
  m::Zone z;
  std::string code;
  // Read ahead of the member checks, so an unknown zone is answered before an address that is too
  // long.
  if (auto e = zoneAndCode(uc, zone_id, &z, &code)) return e;
  if (in.public_address) {
    // Trimmed before it is measured: an address of 255 bytes with one blank on each side passes.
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
  // Generic because the members are texts and numbers. All four keys are always sent: an edit with
  // only rx_bandwidth 10 sends 10 there and null for the other three, and a present empty text
  // goes out as "", not null.
  auto orNull = [](const auto& v) { return v ? infras::rpc::Json(*v) : infras::rpc::Json(nullptr); };
  const infras::rpc::Json body{{"public_address", orNull(in.public_address)},
                               {"description", orNull(in.description)},
                               {"rx_bandwidth", orNull(in.rx_bandwidth)},
                               {"tx_bandwidth", orNull(in.tx_bandwidth)}};
  return done(zoneClient(calls, z, code).EditNode(node_id, body));
}

}  // namespace bll::ops
