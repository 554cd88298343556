// The HTTP surface of the transfer service: the client and zone group
// "/zerin/api/v1" on the public listener, and the internal group
// "/transfer_private/api/v1" on a listener of its own, each behind the
// access log and the fault catcher.
#pragma once

#include "platform/http/server.h"
#include "transfer/api/app.h"

namespace transfer::api {

inline constexpr char kApiV1[] = "/zerin/api/v1";
inline constexpr char kInternalV1[] = "/transfer_private/api/v1";

// The access log (one line per request on standard output) and the fault
// catcher (status 500) of a listener.
void InstallEngine(platform::http::Server& server);

// Registers the routes of "/zerin/api/v1" with their middlewares.
// REQUIRES: `app` outlives the server.
void SetupApiV1(platform::http::Server& server, const App& app);
// Registers the routes of "/transfer_private/api/v1" (no middleware).
void SetupInternalV1(platform::http::Server& server, const App& app);

}  // namespace transfer::api
