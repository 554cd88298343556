// The zone's HTTP API under "/zone/api/v1": one registration call per
// controller, and the access log on standard output.
#pragma once

#include "platform/http/body_limit_setting.h"
#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

inline constexpr char kApiPrefix[] = "/zone/api/v1";

// Registers every route of the zone on `server`: task routes, health and
// administration routes, node routes.
// REQUIRES: `services` outlives the server; called before Start.
// The node sign-in routes (register, login) read bodies up to
// sign_in_body_bytes; the others up to the server's max_body_bytes.
void RegisterRoutes(platform::http::Server& server, service::Services& services,
                    size_t sign_in_body_bytes = platform::http::kSmallBodyBytes);

}  // namespace zone::api
