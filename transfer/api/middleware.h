// The middlewares of the transfer API: user authentication and application
// state through the management service, the user id taken from the token,
// and the zone-token check of the task-state callback. A refusal is answered
// through Respond and stops the chain. Tokens and keys never reach a log.
#pragma once

#include "platform/http/server.h"
#include "transfer/api/app.h"

namespace transfer::api {

// "x-us-authtype" and "x-us-token" present (else 401/101) and accepted by
// the management service's "/auth" (ret 1; another ret 401/101; a failed
// call 500/120).
platform::http::Middleware UserAuth(const App& app);
// The same check for the protocol-test group; stores nothing.
platform::http::Middleware KestoTestAuth(const App& app);
// "x-us-token" split at "_" must give exactly two parts; the first is the
// user id (context key kCtxUserId). Otherwise 401 with an empty body.
platform::http::Middleware FetchCurrentUser();
// Both user headers present (401/101) and "/chk_app_active" answering ret 1
// (another ret 403/119; a failed call 500/120).
platform::http::Middleware CheckAppActive(const App& app);
// With [global] zone_auth: "Authorization: Bearer <token>" (exactly one
// blank, scheme word exactly "Bearer"), an HS256 token with a non-empty
// issuer (the zone id, stored as kCtxZoneId), exactly one audience equal to
// this deployment's code name, an expiry, and a signature under the key
// prefix followed by the zone's secret from the management service (a
// failed look-up 500/120). Every other refusal is 401/101.
platform::http::Middleware ZoneAuth(const App& app);

}  // namespace transfer::api
