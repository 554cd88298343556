// User, application and zone authentication of the transfer API.
#include "transfer/api/middleware.h"
#include "transfer/api/zone_lookup.h"

#include "osvik/utils/log/log.h"
#include "platform/jwt/jwt.h"
#include "transfer/api/http_io.h"

namespace transfer::api {

using platform::http::Middleware;
using platform::http::Next;
using platform::http::Request;
using platform::http::Response;

namespace {

// Each function builds a middleware that either calls next or writes a refusal and returns, which
// ends the chain. User checks pass two request headers to the management service; the zone check
// verifies a signed token itself, with a key derived from the zone's secret. What later handlers
// need is left in the request context: the user id under kCtxUserId and the zone id under
// kCtxZoneId. The middlewares hold App by reference, so it must outlive them.
constexpr char kAuthType[] = "x-us-authtype";
constexpr char kToken[] = "x-us-token";

// Shared by UserAuth and KestoTestAuth: true when the chain may go on;
// otherwise the refusal is written.
bool authenticateUser(const App& app, const Request& req, Response& res) {
  const std::string type = req.Header(kAuthType);
  const std::string token = req.Header(kToken);
  if (type.empty() || token.empty()) {
    Respond(app, CommonRsp::Fail(ErrUnauthorized), &res);
    return false;
  }
  auto ret = app.manage->UserAuth(type, token);
  // A failed call is kept apart from a refused token: the first answers an internal service error,
  // the second unauthorized, so an outage does not look like a bad login.
  if (!ret.ok()) {
    OSVIK_ERRORF("user auth: management service call failed, %s\n", ret.fault().ToString());
    Respond(app, CommonRsp::Fail(ErrInternalServiceAccessFailed), &res);
    return false;
  }
  if (*ret != 1) {
    // Only the token's type and the result are logged, not the token.
    OSVIK_ERRORF("user auth: token of type '%s' not accepted, ret:%d\n", type, *ret);
    Respond(app, CommonRsp::Fail(ErrUnauthorized), &res);
    return false;
  }
  return true;
}

void refuseZone(const App& app, Response& res) { Respond(app, CommonRsp::Fail(ErrUnauthorized), &res); }

// The zone's record with its secret: the management service's, or without
// it the local row's, as for the transfers the zone runs.
Outcome<msg::ZoneA> fetchZone(const App& app, const std::string& zone_id) {
  return app.settings().use_manage_rpc ? app.manage->GetZoneA(zone_id) : FindZoneForTransfer(app, zone_id);
}

}  // namespace

Middleware UserAuth(const App& app) {
  return [&app](Request& req, Response& res, const Next& next) {
    if (authenticateUser(app, req, res)) next();
  };
}

// A separate name for the same check, so the test routes can be given a rule of their own without
// touching the user routes.
Middleware KestoTestAuth(const App& app) { return UserAuth(app); }

Middleware FetchCurrentUser() {
  return [](Request& req, Response& res, const Next& next) {
    // This only splits the token and does not check it, so UserAuth has to run earlier in the
    // chain. "u1_abc" gives the user id "u1"; a token with a second underscore gives three parts
    // and is refused.
    std::vector<std::string> parts = SplitAll(req.Header(kToken), '_');
    if (parts.size() != 2) {
      res.SetStatus(401);
      res.SetBody("", "");
      return;
    }
    req.SetValue(kCtxUserId, parts[0]);
    next();
  };
}

Middleware CheckAppActive(const App& app) {
  return [&app](Request& req, Response& res, const Next& next) {
    const std::string type = req.Header(kAuthType);
    const std::string token = req.Header(kToken);
    if (type.empty() || token.empty()) return Respond(app, CommonRsp::Fail(ErrUnauthorized), &res);
    // The headers are read and tested again here, so this middleware does not depend on another
    // one having run first.
    auto ret = app.manage->CheckAppActive(type, token);
    if (!ret.ok()) {
      OSVIK_ERRORF("check app active: management service call failed, %s\n", ret.fault().ToString());
      return Respond(app, CommonRsp::Fail(ErrInternalServiceAccessFailed), &res);
    }
    if (*ret != 1) {
      OSVIK_ERRORF("check app active: application of token type '%s' not active, ret:%d\n", type, *ret);
      return Respond(app, CommonRsp::Fail(ErrAppIsNotActived), &res);
    }
    next();
  };
}

Middleware ZoneAuth(const App& app) {
  return [&app](Request& req, Response& res, const Next& next) {
    // With zone authentication switched off the chain goes on without kCtxZoneId being set here.
    if (!app.config.use_zone_auth) return next();
    const std::string header = req.Header("Authorization");
    if (header.empty()) {
      OSVIK_ERRORF("[zone auth] no authorization head\n");
      return refuseZone(app, res);
    }
    std::vector<std::string> parts = SplitAll(header, ' ');
    if (parts.size() != 2 || parts[0] != "Bearer") {
      OSVIK_ERRORF("[zone auth] invalid authorization value\n");
      return refuseZone(app, res);
    }
    const std::string& token = parts[1];
    // The claims are read before the signature is checked because the issuer says which zone's
    // secret to check it with. Until verify succeeds they serve only to refuse the token or to
    // choose the key.
    platform::jwt::Verified unverified = platform::jwt::Decode(token);
    if (!unverified.ok()) {
      OSVIK_ERRORF("[zone auth] parse jwt failed, %s\n", unverified.message);
      return refuseZone(app, res);
    }
    // A missing issuer and an empty one are treated alike: neither names a zone to look up.
    const std::string issuer = unverified.claims.GetString("iss").value_or("");
    if (issuer.empty()) {
      OSVIK_ERRORF("[zone auth] no issuer\n");
      return refuseZone(app, res);
    }
    const std::vector<std::string> auds = unverified.claims.Audience();
    // A token with several audiences is refused even if this deployment is among them.
    if (auds.size() != 1) {
      OSVIK_ERRORF("[zone auth] no auds\n");
      return refuseZone(app, res);
    }
    const std::string& codename = app.settings().manage_center_codename;
    if (auds[0] != codename) {
      OSVIK_ERRORF("[zone auth] '%s' is not my codename(%s)\n", auds[0], codename);
      return refuseZone(app, res);
    }
    // The issuer and audience are demanded again during verification, and a token without an
    // expiry is not accepted.
    platform::jwt::VerifyOptions opt;
    opt.issuer = issuer;
    opt.audience = codename;
    opt.require_exp = true;
    // The key is the configured prefix followed by the zone's secret, so a change of either one
    // invalidates tokens signed before it.
    auto verify = [&](const msg::ZoneA& zone) {
      return platform::jwt::VerifyHs256(token, app.settings().zone_token_key_prefix + zone.secret_key, opt);
    };
    auto failedCall = [&](const Fault& f) {
      OSVIK_ERRORF("[zone auth] zone(%s) info failed, %s\n", issuer, f.ToString());
      Respond(app, CommonRsp::Fail(ErrInternalServiceAccessFailed), &res);
    };
    // Without the secrets cache, the zone's record is fetched anew for each request, so there is
    // no older secret to retry with.
    if (!app.zone_secrets) {
      auto zone = fetchZone(app, issuer);
      if (!zone.ok()) return failedCall(zone.fault());
      platform::jwt::Verified v = verify(*zone);
      if (!v.ok()) {
        OSVIK_ERRORF("[zone auth] jwt validate failed, %s\n", v.message);
        return refuseZone(app, res);
      }
    } else {
      auto got = app.zone_secrets->Get(issuer);
      if (!got.ok()) return failedCall(got.fault());
      platform::jwt::Verified v = verify(got->zone);
      // A retry makes sense only when the secret came from the cache. If Get has just fetched it,
      // a second fetch would bring nothing newer and the token is refused.
      if (!v.ok() && !got->fetched) {
        // The kept secret may be an old one: the zone's key changed since.
        got = app.zone_secrets->Refresh(issuer);
        if (!got.ok()) return failedCall(got.fault());
        // If Refresh did not fetch, the earlier failed result stands and the token is refused
        // below.
        if (got->fetched) v = verify(got->zone);
      }
      if (!v.ok()) {
        OSVIK_ERRORF("[zone auth] jwt validate failed, %s\n", v.message);
        return refuseZone(app, res);
      }
    }
    // Set only after the signature has been verified, so later handlers can take this id as the
    // authenticated zone.
    req.SetValue(kCtxZoneId, issuer);
    next();
  };
}

}  // namespace transfer::api
