// The node API: the routes under "/node/api/v1", all behind the zone-call
// authentication, and the request log.
#pragma once

#include <memory>

#include "node/service/task_layer.h"
#include "node/service/zone/identity.h"
#include "platform/http/server.h"

namespace node::api {

inline constexpr char kApiGroup[] = "/node/api/v1";

// Adds the six routes and a level-7 access log to `server`. With `debug`,
// the routes are also listed at level 7. `tasks` and `identity` must
// outlive the server. REQUIRES: before server.Start().
void RegisterRoutes(platform::http::Server& server, service::TaskLayer* tasks, const service::NodeIdentity* identity,
                    bool debug = false);

}  // namespace node::api
