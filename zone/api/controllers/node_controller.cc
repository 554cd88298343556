// Handlers of the node routes: bind, call the registry or the forwarder,
// answer.
#include "zone/api/controllers/node_controller.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "zone/api/auth.h"
#include "zone/api/http_io.h"
#include "zone/service/net_addr.h"

namespace zone::api {

using platform::http::Request;
using platform::http::Response;
using transfer::CommonRsp;
using transfer::ErrInvalidParam;

namespace {

// Turns the calls of nodes into calls on the registry and the forwarder. Register and login run
// without a guard and under their own body limit, while the other routes run behind NodeAuth,
// whose stored node id and row the handlers read from the request. A body that cannot be decoded
// ends in the invalid-parameter answer before any service is called.
void invalidParam(Response& res, const platform::Status& why) {
  OSVIK_ERRORF("invalid param: %s\n", why.message());
  Respond(res, CommonRsp::Fail(ErrInvalidParam));
}

// Returns a reference into the request's stored value, so it must not be kept longer than the
// request. The fallback is static so that the reference stays valid after the return when no id
// was stored.
const std::string& nodeIdOf(const Request& req) {
  static const std::string kNone;
  const auto* id = req.ValueAs<std::string>(kNodeIdValue);
  return id ? *id : kNone;
}

// A JSON array of task-state objects (a null element is refused too).
platform::Status decodeTaskStates(std::string_view text, std::vector<transfer::msg::TaskState>* out) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {platform::Code::kInvalid, "task states: not a JSON array"};
  // The shape of the whole array is checked before anything is converted, so [{}, null] is refused
  // with `out` still untouched.
  for (const auto& e : j) {
    if (!e.is_object()) return {platform::Code::kInvalid, "task states: an element is not an object"};
  }
  // Converting a field of the wrong type can throw; the catch turns that into a status. By then
  // `out` may already hold earlier elements and a half-filled last one, so callers must ignore it
  // on failure.
  try {
    for (const auto& e : j) from_json(e, out->emplace_back());
  } catch (const std::exception& e) {
    return {platform::Code::kInvalid, std::string("task states: ") + e.what()};
  }
  return platform::Status::Ok();
}

void nodeRegister(service::Services& s, Request& req, Response& res) {
  service::RegisterContext ctx;
  if (auto st = BindJson(req, &ctx.req); !st.ok()) return invalidParam(res, st);
  // The address is worked out from the peer address, both forwarding headers and the configured
  // proxies. If that fails, the request is refused before the registry sees it.
  auto ip = service::ClientAddress(req.RemoteAddr(), req.Header("X-Forwarded-For"), req.Header("X-Real-Ip"),
                                   s.settings->trusted_proxies);
  if (!ip.ok()) return invalidParam(res, ip.status());
  ctx.ip = *ip;
  RespondWith(res, s.registry->Register(ctx));
}

void nodeLogin(service::Services& s, Request& req, Response& res) {
  msg::NodeLoginReq login;
  if (auto st = BindJson(req, &login); !st.ok()) return invalidParam(res, st);
  RespondWith(res, s.registry->Login(login));
}

void nodeLogout(Request& req, Response& res) {
  OSVIK_INFOF("node logout: %s\n", nodeIdOf(req));
  Respond(res, CommonRsp::Json("null"));
}

void nodeKeepalive(service::Services& s, Request& req, Response& res) {
  msg::NodeKeepaliveReq keepalive;
  if (auto st = msg::Decode(req.Body(), &keepalive); !st.ok()) return invalidParam(res, st);
  // Hands on the row the guard already loaded for this request, as a pointer into the request
  // values.
  RespondWith(res, s.registry->Keepalive(nodeIdOf(req), req.ValueAs<models::Node>(kNodeRowValue), keepalive));
}

void updateTasksState(service::Services& s, Request& req, Response& res) {
  LogRequestBody(req);
  std::vector<transfer::msg::TaskState> states;
  if (auto st = decodeTaskStates(req.Body(), &states); !st.ok()) return invalidParam(res, st);
  // A batch the zone could not check or queue is refused, so the node sends
  // it again.
  if (auto st = s.forwarder->UpdateTasksState(nodeIdOf(req), states); !st.ok()) {
    // The node gets one answer for the whole batch: kBusy becomes ErrInternalServiceAccessFailed,
    // and every other failure becomes ErrDBFailed.
    const bool busy = st.code() == platform::Code::kBusy;
    return Respond(res, CommonRsp::Fail(busy ? transfer::ErrInternalServiceAccessFailed : transfer::ErrDBFailed));
  }
  Respond(res, CommonRsp::Json("null"));
}

}  // namespace

void RegisterNodeRoutes(const platform::http::RouteGroup& group, service::Services& services,
                        size_t sign_in_body_bytes) {
  auto* s = &services;
  auto sign_in = group.Group("");
  // Set on a group of its own so that the limit covers register and login but not the guarded
  // routes below.
  sign_in.SetBodyLimit(sign_in_body_bytes);
  sign_in.Post("/nodes/register", [s](Request& req, Response& res) { nodeRegister(*s, req, res); });
  sign_in.Post("/nodes/login", [s](Request& req, Response& res) { nodeLogin(*s, req, res); });

  auto guarded = group.Group("");
  guarded.Use(NodeAuth(services));
  guarded.Post("/nodes/logout", [](Request& req, Response& res) { nodeLogout(req, res); });
  guarded.Post("/nodes/keepalive", [s](Request& req, Response& res) { nodeKeepalive(*s, req, res); });
  guarded.Post("/nodes/tasks/state", [s](Request& req, Response& res) { updateTasksState(*s, req, res); });
}

}  // namespace zone::api
