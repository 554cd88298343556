// The node-token and deployment-token guards.
#include "zone/api/auth.h"

#include <optional>
#include <string>
#include <vector>

#include "osvik/utils/log/log.h"
#include "transfer/msg/error.h"
#include "zone/api/http_io.h"
#include "zone/models/config.h"
#include "zone/models/node.h"

namespace zone::api {

using platform::http::Next;
using platform::http::Request;
using platform::http::Response;

namespace {

// Builds the two middlewares that decide from the bearer token whether a request reaches its
// handler. Both decode the claims first, because the issuer picks the row to look up, and both
// answer a failed step with the same 401 and return without calling next(), so the handler does
// not run. On success they store request values under the keys from the header, which handlers
// later read back by key and type.
void refuse(Response& res) { Respond(res, transfer::CommonRsp::Fail(transfer::ErrUnauthorized)); }

// The token of "Bearer <token>": exactly two parts split at single blanks.
std::optional<std::string> bearerToken(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    // Empty parts are kept, which makes the split strict: "Bearer  abc" with two blanks gives
    // three parts and is refused. "Bearer " gives "Bearer" and an empty token, which passes here
    // and is left for Decode to judge.
    size_t at = value.find(' ', start);
    parts.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (parts.size() != 2 || parts[0] != "Bearer") return std::nullopt;
  return parts[1];
}

// The bearer token of the request and its unverified claims, or nullopt
// after logging why not ("<tag> no authorization head", "<tag> invalid
// authorization value", "<tag> parse jwt failed, ...").
struct Bearer {
  std::string token;
  platform::jwt::Claims claims;
};
std::optional<Bearer> readBearer(const Request& req, const char* tag) {
  const std::string header = req.Header("Authorization");
  if (header.empty()) {
    OSVIK_ERRORF("%s no authorization head\n", tag);
    return std::nullopt;
  }
  auto token = bearerToken(header);
  if (!token) {
    OSVIK_ERRORF("%s invalid authorization value\n", tag);
    return std::nullopt;
  }
  auto decoded = platform::jwt::Decode(*token);
  if (!decoded.ok()) {
    OSVIK_ERRORF("%s parse jwt failed, %s\n", tag, decoded.message);
    return std::nullopt;
  }
  return Bearer{std::move(*token), std::move(decoded.claims)};
}

}  // namespace

platform::http::Middleware NodeAuth(service::Services& services) {
  return [&services](Request& req, Response& res, const Next& next) {
    auto bearer = readBearer(req, "[node auth]");
    if (!bearer) return refuse(res);
    const std::string node_id = bearer->claims.GetString("iss").value_or("");
    // The row has to be loaded before the token is verified, since VerifyNodeToken checks the
    // token against that row. A missing "iss" arrives here as an empty id.
    auto row = models::GetNode(*services.db, node_id);
    if (!row.ok()) {
      OSVIK_ERRORF("[node auth] node %s not found\n", node_id);
      return refuse(res);
    }
    if (services.settings->use_node_auth) {
      auto verified = services.tokens->VerifyNodeToken(bearer->token, *row);
      if (!verified.ok()) {
        OSVIK_ERRORF("[node auth] validate jwt failed, %s\n", verified.message);
        return refuse(res);
      }
    }
    // Both values must be set before next(), because the handlers run inside it. The stored types
    // have to stay std::string and models::Node, as the node handlers ask for exactly those.
    req.SetValue(kNodeIdValue, node_id);
    req.SetValue(kNodeRowValue, std::move(*row));
    next();
  };
}

platform::http::Middleware ManageCenterAuth(service::Services& services) {
  return [&services](Request& req, Response& res, const Next& next) {
    // Returns before the header is read, so no issuer is stored and the task handlers see a caller
    // with an empty codename.
    if (!services.settings->use_manage_center_auth) return next();
    auto bearer = readBearer(req, "[manage center auth]");
    if (!bearer) return refuse(res);
    const std::string issuer = bearer->claims.GetString("iss").value_or("");
    if (issuer.empty()) {
      OSVIK_ERRORF("[manage center auth] no issuer\n");
      return refuse(res);
    }
    const auto aud = bearer->claims.Audience();
    // Exactly one audience is accepted: a token that names this zone and a second one is refused,
    // as is one with none. The check also makes aud[0] valid below.
    if (aud.size() != 1) {
      OSVIK_ERRORF("[manage center auth] no auds\n");
      return refuse(res);
    }
    if (aud[0] != services.zone.id) {
      OSVIK_ERRORF("[manage center auth] '%s' is not my ZoneID(%s)\n", aud[0], services.zone.id);
      return refuse(res);
    }
    auto verified = services.tokens->VerifyDeploymentToken(bearer->token);
    if (!verified.ok()) {
      OSVIK_ERRORF("[manage center auth] jwt validate failed, %s\n", verified.message);
      return refuse(res);
    }
    // Runs after verification, so a token that fails costs no database query. Only the status
    // counts here; the row itself is not passed on.
    auto mc = models::GetManageCenter(*services.db, issuer);
    if (!mc.ok()) {
      OSVIK_ERRORF("[manage center auth] issuer '%s' is not a known manage center: %s\n", issuer,
                   mc.status().message());
      return refuse(res);
    }
    req.SetValue(kManageCenterValue, issuer);
    next();
  };
}

}  // namespace zone::api
