// Verifying the zone's bearer tokens.
#include "node/api/auth.h"

#include <strings.h>

#include "osvik/utils/log/log.h"
#include "platform/jwt/jwt.h"
#include "transfer/msg/response.h"

namespace node::api {

// Builds a middleware that lets a request through only with a token that fits the node's current
// login. The login is read anew for every request, so a new one takes effect without registering
// the middleware again.
platform::http::Middleware ZoneCallAuth(const service::NodeIdentity* identity) {
  return [identity](platform::http::Request& req, platform::http::Response& res, const platform::http::Next& next) {
    auto refuse = [&](const std::string& why) {
      OSVIK_WARNINGF("[http] (%s %s) refused from %s: %s\n", req.Method(), req.Path(), req.RemoteAddr(), why);
      transfer::WriteResponse(transfer::CommonRsp::Fail(transfer::ErrUnauthorized), &res);
    };
    const std::string header = req.Header("Authorization");
    constexpr size_t kScheme = 7;  // "Bearer "
    // A header of exactly seven characters has no token after the scheme. The scheme is matched
    // without regard to case.
    if (header.size() <= kScheme || ::strncasecmp(header.c_str(), "Bearer ", kScheme) != 0) {
      return refuse("no bearer token");
    }
    // Key, zone id and node id come from a single read, so they belong together.
    const service::NodeIdentity::Login login = identity->Get();
    if (login.api_key.empty()) return refuse("not logged in to a zone");
    platform::jwt::VerifyOptions opts;
    opts.issuer = login.zone_id;
    opts.audience = login.node_id;
    opts.require_exp = true;
    opts.leeway = kTokenLeeway;
    auto v = platform::jwt::VerifyHs256(std::string_view(header).substr(kScheme), login.api_key, opts);
    // Returning without calling next() ends the chain here.
    if (!v.ok()) return refuse(v.message);
    next();
  };
}

}  // namespace node::api
