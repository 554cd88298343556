// The health route and the routes of node administration and maintenance.
#pragma once

#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

// Adds under `group` (the "/zone/api/v1" group): GET /is_alive (no guard);
// GET /nodenum, POST /kickoffnodes, GET /nodes, GET and PUT /nodes/:id
// (ManageCenterAuth). REQUIRES: `services` outlives the server.
void RegisterAdminRoutes(const platform::http::RouteGroup& group, service::Services& services);

}  // namespace zone::api
