// The platform back end's token check, step by step as the console expects
// its refusals.
#include "admin/api/auth_middleware.h"

#include "bll/backend/answer.h"
#include "bll/backend/token_header.h"
#include "bll/error.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace admin::api {
namespace {

using bll::backend::AnswerError;
using bll::backend::Refuse;

// Turns a bearer token into the signed-in administrator before a handler runs. Open paths go
// straight through. On other paths the claims are validated, "iss" is matched against the stored
// account, "exp" decides on renewal, and the account is put in the request under kUserKey, where
// Caller reads it for the handlers. Each refusal returns before next(), so a refused request never
// reaches a handler.
constexpr int64_t kRenewWithin = 300;

}  // namespace

platform::http::Middleware AuthMiddleware(AuthDeps deps) {
  // The closure owns its copy of deps, but tokens and admins are plain pointers used on each
  // guarded request, so both must outlive the middleware.
  return [deps = std::move(deps)](platform::http::Request& req, platform::http::Response& res,
                                  const platform::http::Next& next) {
    if (bll::backend::IsOpenPath(req.Path(), deps.prefix, {"/captcha", "/login", "/superuser", "/information"})) {
      next();
      return;
    }
    std::optional<platform::jwt::Claims> claims =
        bll::backend::ValidatedClaims(req, res, "Authorization", *deps.tokens);
    if (!claims) return;
    // "<id>-<name>": split at the first "-", so names holding "-" work.
    std::optional<std::string> iss = claims->GetString("iss");
    // A missing "iss" and one without "-" both give npos, so one test refuses both. "7-ann-lee"
    // gives id "7" and name "ann-lee".
    size_t dash = iss ? iss->find('-') : std::string::npos;
    if (dash == std::string::npos) return Refuse(res, "No Unauthorized", bll::ErrUnauthorized);
    std::string id_part = iss->substr(0, dash);
    std::string name = iss->substr(dash + 1);
    auto admin = deps.admins->GetAuthUserByName(name);
    if (!admin.ok()) {
      // Only a name that is not found counts as a refusal; other repository failures are answered
      // as database errors, so an outage does not look like a bad token.
      if (domain::repos::IsNotFound(admin.status())) return Refuse(res, "No Unauthorized", bll::ErrUnauthorized);
      OSVIK_ERRORF("[ZerinAdminAuthMiddleware] Database error = %s", admin.status().message());
      return AnswerError(res, bll::NewDatabaseError(admin.status().message()));
    }
    // A token names one account: a later account of the same name is
    // another administrator.
    if (std::to_string(admin->id) != id_part) return Refuse(res, "No Unauthorized", bll::ErrUnauthorized);
    std::optional<int64_t> exp = claims->GetInt("exp");
    if (!exp) return Refuse(res, "No Unauthorized,token Expiration!", bll::ErrUnauthorized);
    // With now at 1000, a token expiring at 1299 is renewed and one expiring at 1300 is not.
    if (*exp < deps.now() + kRenewWithin) {
      auto fresh = deps.tokens->New(std::to_string(admin->id) + "-" + admin->user_name);
      if (!fresh.ok()) {
        OSVIK_ERRORF("[ZerinAdminAuthMiddleware] InternalServer error = %s", fresh.status().message());
        return AnswerError(res, bll::NewInternalServerError(fresh.status().message()));
      }
      res.SetHeader("New_token", fresh->token);
    }
    // This moves the account out of admin, so it has to come after the renewal above, which still
    // reads id and user_name.
    req.SetValue(kUserKey, std::move(admin).value());
    next();
  };
}

}  // namespace admin::api
