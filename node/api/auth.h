// Authentication of the zone's calls into the node: every request carries
// "Authorization: Bearer <token>", an HS256 token signed with the API key of
// the node's last login, issued by its zone ("iss" = zone id) for this node
// ("aud" = node id), with "exp".
#pragma once

#include <chrono>

#include "node/service/zone/identity.h"
#include "platform/http/server.h"

namespace node::api {

// Clock differences between zone and node that the time claims tolerate.
inline constexpr std::chrono::seconds kTokenLeeway{60};

// A middleware that answers 401 {"errno":101,"errmsg":"unauthorized"} to a
// request without a valid token (and to every request before the first
// login), and otherwise runs the chain. `identity` must outlive the server.
platform::http::Middleware ZoneCallAuth(const service::NodeIdentity* identity);

}  // namespace node::api
