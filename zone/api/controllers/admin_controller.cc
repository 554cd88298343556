// Handlers of the health, administration and maintenance routes.
#include "zone/api/controllers/admin_controller.h"

#include "osvik/utils/log/log.h"
#include "zone/api/auth.h"
#include "zone/api/http_io.h"

namespace zone::api {

using platform::http::Request;
using platform::http::Response;
using transfer::CommonRsp;

namespace {

// Connects the health, node administration and maintenance routes to the admin service, whose
// results RespondWith turns into answers. The health route is answered here without touching any
// service.
void isAlive(Request&, Response& res) { res.SetBody("Success", "text/plain; charset=utf-8"); }

// The node id comes from the path, the changes from the body. A body that does not bind is
// answered as an invalid parameter and EditNode is not called.
void editNode(service::Services& s, Request& req, Response& res) {
  msg::NodeEdit edit;
  if (auto st = BindJson(req, &edit); !st.ok()) {
    OSVIK_ERRORF("edit node %s: %s\n", req.Param("id"), st.message());
    return Respond(res, CommonRsp::Fail(transfer::ErrInvalidParam));
  }
  RespondWith(res, s.admin->EditNode(req.Param("id"), edit));
}

}  // namespace

void RegisterAdminRoutes(const platform::http::RouteGroup& group, service::Services& services) {
  auto* s = &services;
  group.Get("/is_alive", isAlive);

  // A nested group with an empty prefix keeps the paths unchanged while confining the guard to the
  // routes added to it; /is_alive stays on the outer group.
  auto guarded = group.Group("");
  guarded.Use(ManageCenterAuth(services));
  guarded.Get("/nodenum", [s](Request&, Response& res) { RespondWith(res, s->admin->OnlineNodeNum()); });
  guarded.Post("/kickoffnodes", [s](Request&, Response& res) { RespondWith(res, s->admin->KickOffNodes()); });
  guarded.Get("/nodes", [s](Request&, Response& res) { RespondWith(res, s->admin->ListNodes()); });
  guarded.Get("/nodes/:id",
              [s](Request& req, Response& res) { RespondWith(res, s->admin->GetNodeDetail(req.Param("id"))); });
  guarded.Put("/nodes/:id", [s](Request& req, Response& res) { editNode(*s, req, res); });
}

}  // namespace zone::api
