// Zone and node handlers: read the request, run the zone step, answer.
// Nothing is kept here.
#include "admin/api/controllers/zones.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/params.h"
#include "bll/backend/zone_requests.h"
#include "bll/ops/zones.h"

namespace admin::api::controllers {
namespace {

// A zone's view: its figures when it has them, "stat" null otherwise; a
// zone that reports no node answers no list.
msg::Json zoneView(const bll::ops::ZoneEntry& e) {
  msg::Zone view = msg::NewZone(e.zone);
  if (e.stat) {
    view.stat = *e.stat;
    if (e.stat->nodes_cnt <= 0) view.stat["nodes"] = nullptr;
  }
  return view;
}

}  // namespace

void BindZones(bll::backend::RouteTable& table, const Deps& deps) {
  namespace ops = bll::ops;
  namespace backend = bll::backend;
  using Request = platform::http::Request;
  using Scope = ops::Scope;
  // The zone calls are signed with the profile's prefix, read at call time.
  auto calls = [profile = deps.profile, now = deps.now] { return ops::ZoneCalls{profile->zone_token_key_prefix, now}; };

  Bind(table, deps, "GetZones", [calls](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply::Of(ops::ListZones(uc, calls(), backend::ReadZoneListRequest(req)), [](const ops::ZonePage& page) {
      msg::Json views = msg::Json::array();
      for (const auto& e : page.entries) views.push_back(zoneView(e));
      return msg::Json{{"total", page.total}, {"zones", std::move(views)}};
    });
  });
  Bind(table, deps, "CreateZones", [](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(ops::CreateZone(uc, backend::ReadZoneFormRequest(req)));
  });
  Bind(table, deps, "GetZone", [calls](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply::Of(ops::GetZone(uc, calls(), req.Param("id"), backend::GetBoolean(req.Query("with_stat"))), zoneView);
  });
  Bind(table, deps, "EditZone", [](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(ops::EditZone(uc, req.Param("id"), backend::ReadZoneEditRequest(req)));
  });
  Bind(table, deps, "DeleteZone",
       [](bll::UseCases& uc, const Scope&, Request& req) { return Reply(ops::DeleteZone(uc, req.Param("id"))); });
  Bind(table, deps, "GetNode", [calls](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply::Of(ops::GetNode(uc, calls(), req.Param("zone_id"), req.Param("node_id")),
                     [](const domain::models::Node& node) { return msg::Json(node); });
  });
  Bind(table, deps, "EditNode", [calls](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(
        ops::EditNode(uc, calls(), req.Param("zone_id"), req.Param("node_id"), backend::ReadNodeEditRequest(req)));
  });
}

}  // namespace admin::api::controllers
