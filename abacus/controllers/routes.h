// The route tables of the two listeners and the request-logging filter.
#pragma once

#include "abacus/common/app.h"
#include "platform/http/server.h"

namespace abacus::controllers {

// Every route of both listeners answers GET; another method gets
// {"error":158} with status 405 and "Allow: GET, HEAD".

// The public listener: the index and the statistics routes; every request
// but exactly "/index.html" is logged first.
void SetupPublic(platform::http::Server& server, const App& app);

// The internal listener, for the deployment's own services: the private
// real-time route and the overview routes over all companies, without
// caller authentication.
void SetupInternal(platform::http::Server& server, const App& app);

}  // namespace abacus::controllers
