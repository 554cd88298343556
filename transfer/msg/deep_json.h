// The answer of the transfer, zone and node services to a request their
// server refuses before routing it: a body nested deeper than
// platform::kMaxJsonDepth is answered 400 with errno 107 "invalid param"
// before any middleware or handler reads, logs or decodes it (their JSON
// walkers recurse per level); a body over its route's limit is answered 413
// with the same error, before it is read, as are the refusals of framing,
// time-outs and heads too long, with their own statuses; a body over the
// body budget is answered 503 with errno 100.
#pragma once

#include "platform/http/server.h"

namespace transfer {

// The server's error text (Response::error, shown by the access log) says
// why; the body is not logged.
platform::http::RefusalHandler RefusalAnswer();

}  // namespace transfer
