// The routes nodes call: register, login, logout, keepalive and task states.
#pragma once

#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

// Adds under `group` (the "/zone/api/v1" group): POST /nodes/register,
// /nodes/login (no guard), /nodes/logout, /nodes/keepalive and
// /nodes/tasks/state (NodeAuth). REQUIRES: `services` outlives the server.
void RegisterNodeRoutes(const platform::http::RouteGroup& group, service::Services& services,
                        size_t sign_in_body_bytes);

}  // namespace zone::api
