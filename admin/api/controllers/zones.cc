// Zone and node handlers. Nothing is kept here: zones are read from the
// product database and changed by the management service; node lists and
// edits go to the zone service of each zone, signed per call.
#include "admin/api/controllers/zones.h"

#include <chrono>
#include <string>
#include <variant>

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/sort_key.h"
#include "bll/ops/trim.h"
#include "infras/rpc/service_rpcs.h"
#include "osvik/utils/log/log.h"

namespace admin::api::controllers {

namespace {

namespace m = domain::models;
using platform::http::Request;

constexpr std::chrono::seconds kZoneTimeout{5};
constexpr size_t kAddressMax = 255;
constexpr size_t kNodeDescriptionMax = 100;
const char* kZoneIncomplete = "host or secretkey or name is empty";

infras::rpc::ZoneRPC zoneClient(const Deps& deps, const m::Zone& zone, const std::string& manager_code) {
  return infras::rpc::ZoneRPC(zone, manager_code, deps.profile->zone_token_key_prefix, deps.now, kZoneTimeout);
}

// The figures summed over a zone's node list: all zero and no list when
// the zone reports no node, whatever list came with it.
msg::Json zoneStat(const infras::rpc::NodesRsp& rsp) {
  m::ZoneStat stat;
  if (rsp.total <= 0) {
    msg::Json j = stat;
    j["nodes"] = nullptr;
    return j;
  }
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
std::variant<msg::Json, bll::Error> gatherStat(const Deps& deps, const m::Zone& zone, const std::string& code) {
  auto nodes = zoneClient(deps, zone, code).GetNodes();
  if (!nodes.ok()) return bll::FromRpcFailure(nodes.failure());
  return zoneStat(*nodes);
}

// The zone of the path parameter `param`; 500/151 with the text for any
// failure, a missing zone ("not found") included.
std::variant<m::Zone, bll::Error> readZone(const Deps& deps, const Request& req, const char* param) {
  auto z = deps.domain->Cases().ZoneUC.Repository()->GetById(req.Param(param));
  if (!z.ok()) return bll::NewDatabaseError(z.status().message());
  return std::move(z).value();
}

std::variant<std::string, bll::Error> managerCode(const Deps& deps) {
  auto c = deps.domain->Cases().ServerConfigUC.Repository()->GetServerConfig();
  if (!c.ok()) return bll::NewDatabaseError(c.status().message());
  return c->zerin_manager_code;
}

Reply done(const infras::rpc::RpcStatus& r) {
  if (!r.ok()) return bll::FromRpcFailure(r.failure());
  return Reply();
}

Reply getZones(const Deps& deps, const Request& req) {
  domain::repos::ZoneQuery q;
  auto page = bll::backend::GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(q.limit, q.offset) = page.pagination->LimitOffset();
  q.filter = req.Query("filter");
  q.company_id = req.Query("company");
  if (const std::string type = req.Query("type"); !type.empty()) {
    auto t = bll::backend::ParseInteger(type);
    if (auto* e = std::get_if<bll::Error>(&t)) return *e;
    q.type = std::get<int64_t>(t);
  }
  if (const std::string key = req.Query("order_by"); !key.empty()) {
    auto checked = bll::ops::ListSortKey(key, bll::ops::ZoneListKeys());
    if (auto* e = std::get_if<bll::Error>(&checked)) return *e;
    q.orders.push_back(std::get<std::string>(checked));
  }
  auto zones = deps.domain->Cases().ZoneUC.Repository()->Find(&q);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  auto code = managerCode(deps);
  if (auto* e = std::get_if<bll::Error>(&code)) return *e;
  msg::Json views = msg::Json::array();
  for (const auto& z : zones->rows) {
    msg::Zone view = msg::NewZone(z);
    auto stat = gatherStat(deps, z, std::get<std::string>(code));
    if (auto* e = std::get_if<bll::Error>(&stat)) {
      OSVIK_WARNINGF("[GetZones] get nodes error = %s\n", e->Text());
    } else {
      view.stat = std::move(std::get<msg::Json>(stat));
    }
    views.push_back(view);
  }
  return Reply::View(msg::Json{{"total", zones->total}, {"zones", views}});
}

Reply createZones(const Deps& deps, const Request& req) {
  auto body = bll::backend::BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  const auto& j = std::get<nlohmann::json>(body);
  m::Zone z;
  for (auto [key, out] : {std::pair{"id", &z.id}, std::pair{"name", &z.name}, std::pair{"host", &z.host},
                          std::pair{"description", &z.description}, std::pair{"secret_key", &z.secret_key}}) {
    if (auto e = bll::backend::ReadField(j, key, out)) return *e;
  }
  if (auto e = bll::backend::ReadField(j, "type", &z.type)) return *e;
  if (z.host.empty() || z.secret_key.empty() || z.name.empty()) return bll::NewInvalidParamError(kZoneIncomplete);
  return done(deps.domain->Cases().ZoneUC.CreateZone({}, z));
}

Reply getZone(const Deps& deps, const Request& req) {
  auto zone = readZone(deps, req, "id");
  if (auto* e = std::get_if<bll::Error>(&zone)) return *e;
  const auto& z = std::get<m::Zone>(zone);
  msg::Zone view = msg::NewZone(z);
  if (bll::backend::GetBoolean(req.Query("with_stat"))) {
    auto code = managerCode(deps);
    if (auto* e = std::get_if<bll::Error>(&code)) return *e;
    auto stat = gatherStat(deps, z, std::get<std::string>(code));
    if (auto* e = std::get_if<bll::Error>(&stat)) return *e;
    view.stat = std::move(std::get<msg::Json>(stat));
  }
  return Reply::View(msg::Json(view));
}

Reply editZone(const Deps& deps, const Request& req) {
  auto body = bll::backend::BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  const auto& j = std::get<nlohmann::json>(body);
  std::optional<std::string> name, host, description, secret_key;
  std::optional<int64_t> type;
  for (auto [key, out] : {std::pair{"name", &name}, std::pair{"host", &host}, std::pair{"description", &description},
                          std::pair{"secret_key", &secret_key}}) {
    if (auto e = bll::backend::ReadField(j, key, out)) return *e;
  }
  if (auto e = bll::backend::ReadField(j, "type", &type)) return *e;
  auto zone = readZone(deps, req, "id");
  if (auto* e = std::get_if<bll::Error>(&zone)) return *e;
  m::Zone z = std::get<m::Zone>(zone);
  if (host) z.host = *host;
  if (secret_key) z.secret_key = *secret_key;
  if (name) z.name = *name;
  if (description) z.description = *description;
  if (type) z.type = *type;
  // As on creation: a zone without host, secret or name is never sent,
  // so no zone's tokens are keyed by the bare prefix.
  if (z.host.empty() || z.secret_key.empty() || z.name.empty()) return bll::NewInvalidParamError(kZoneIncomplete);
  return done(deps.domain->Cases().ZoneUC.EditZone({}, z.id, z));
}

Reply deleteZone(const Deps& deps, const Request& req) {
  return done(deps.domain->Cases().ZoneUC.DeleteZone(req.Param("id")));
}

// The zone of ":zone_id" and the manager code, or the refusal.
std::optional<bll::Error> zoneAndCode(const Deps& deps, const Request& req, m::Zone* zone, std::string* code) {
  auto z = readZone(deps, req, "zone_id");
  if (auto* e = std::get_if<bll::Error>(&z)) return *e;
  auto c = managerCode(deps);
  if (auto* e = std::get_if<bll::Error>(&c)) return *e;
  *zone = std::move(std::get<m::Zone>(z));
  *code = std::move(std::get<std::string>(c));
  return std::nullopt;
}

Reply getNode(const Deps& deps, const Request& req) {
  m::Zone z;
  std::string code;
  if (auto e = zoneAndCode(deps, req, &z, &code)) return *e;
  auto node = zoneClient(deps, z, code).GetNode(req.Param("node_id"));
  if (!node.ok()) return bll::FromRpcFailure(node.failure());
  return Reply::View(msg::Json(*node));
}

Reply editNode(const Deps& deps, const Request& req) {
  auto body = bll::backend::BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  const auto& j = std::get<nlohmann::json>(body);
  std::optional<std::string> address, description;
  std::optional<int64_t> rx, tx;
  if (auto e = bll::backend::ReadField(j, "public_address", &address)) return *e;
  if (auto e = bll::backend::ReadField(j, "description", &description)) return *e;
  if (auto e = bll::backend::ReadField(j, "rx_bandwidth", &rx)) return *e;
  if (auto e = bll::backend::ReadField(j, "tx_bandwidth", &tx)) return *e;
  m::Zone z;
  std::string code;
  if (auto e = zoneAndCode(deps, req, &z, &code)) return *e;
  if (address) {
    address = bll::ops::TrimBlanks(*address);
    if (address->size() > kAddressMax) return bll::NewInvalidParamError("public_address length exceeded limit.");
  }
  if (description) {
    description = bll::ops::TrimBlanks(*description);
    if (description->size() > kNodeDescriptionMax) {
      return bll::NewInvalidParamError("description length exceeded limit.");
    }
  }
  if (rx && *rx < 0) return bll::NewInvalidParamError("rx_bandwidth must be greater than 0..");
  if (tx && *tx < 0) return bll::NewInvalidParamError("tx_bandwidth must be greater than 0..");
  auto orNull = [](const auto& v) { return v ? msg::Json(*v) : msg::Json(nullptr); };
  const msg::Json edit{{"public_address", orNull(address)},
                       {"description", orNull(description)},
                       {"rx_bandwidth", orNull(rx)},
                       {"tx_bandwidth", orNull(tx)}};
  return done(zoneClient(deps, z, code).EditNode(req.Param("node_id"), edit));
}

}  // namespace

void BindZones(bll::backend::RouteTable& table, const Deps& deps) {
  BindEach(table, deps,
           {{"GetZones", getZones},
            {"CreateZones", createZones},
            {"GetZone", getZone},
            {"EditZone", editZone},
            {"DeleteZone", deleteZone},
            {"GetNode", getNode},
            {"EditNode", editNode}});
}

}  // namespace admin::api::controllers
