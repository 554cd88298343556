// The routes transfer deployments call to run tasks on the zone's nodes.
#pragma once

#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

// Adds under `group` (the "/zone/api/v1" group), all behind
// ManageCenterAuth: POST /download, /upload, /tasks/stop, /kesto_test and
// DELETE /files. REQUIRES: `services` outlives the server.
void RegisterTaskRoutes(const platform::http::RouteGroup& group, service::Services& services);

}  // namespace zone::api
