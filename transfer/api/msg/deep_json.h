// The guard every service puts in front of its routes: a request body whose
// arrays and objects nest deeper than platform::kMaxJsonDepth is answered
// 400 with errno 107 "invalid param" before any middleware or handler reads,
// logs or decodes it (their JSON walkers recurse per level).
#pragma once

#include "platform/http/server.h"

namespace transfer {

// The answer's error text (Response::error, shown by the access log) says
// why; the body is not logged.
platform::http::Middleware RefuseDeepJson();

}  // namespace transfer
