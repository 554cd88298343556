// The zone's HTTP API under "/zone/api/v1": one registration call per
// controller, and the access log on standard output.
#pragma once

#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

inline constexpr char kApiPrefix[] = "/zone/api/v1";

// Registers every route of the zone on `server`: task routes, health and
// administration routes, node routes.
// REQUIRES: `services` outlives the server; called before Start.
void RegisterRoutes(platform::http::Server& server, service::Services& services);

}  // namespace zone::api
