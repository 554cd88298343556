// The cross-origin step of a browser-facing server: every answer allows any
// origin, and a preflight (any OPTIONS request) is answered here, before the
// steps behind it (a token check, the routes) ever see it.
#pragma once

#include <string>

#include "platform/http/server.h"

namespace platform::http {

struct CorsOptions {
  // "Access-Control-Allow-Origin" of every answer.
  std::string allow_origin = "*";
  // "Access-Control-Allow-Methods" of a preflight answer.
  std::string allow_methods = "GET,HEAD,PUT,PATCH,POST,DELETE";
};

// A middleware for Server::Use, first in the chain after the access log.
// Every answer gets "Access-Control-Allow-Origin" and "Vary: Origin"
// before the rest of the chain runs, so a refusal, a 404 or a failed
// handler carries them too. An OPTIONS request is answered 204 without a
// body, with the allowed methods and, when it sent
// "Access-Control-Request-Headers", those headers echoed as
// "Access-Control-Allow-Headers"; the chain stops there. No credentials
// flag, exposed headers or max age are sent.
Middleware Cors(CorsOptions options = {});

}  // namespace platform::http
