// The company back end's token check, step by step as the console expects
// its refusals.
#include "company/api/auth_middleware.h"

#include "bll/backend/answer.h"
#include "bll/backend/token_header.h"
#include "bll/error.h"
#include "domain/models/user.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace company::api {
namespace {

using bll::backend::AnswerError;
using bll::backend::Refuse;

// Builds a middleware that takes a request through a fixed ladder of checks and either answers at
// the first one that fails or calls next. The token supplies only the user id and the expiry;
// company, blacklist flag and rank come from the user record the lookup returns. The order decides
// which refusal a caller sees: a blacklisted user of an expired company gets the company's answer,
// because the term is tested first. A renewed token waits in a local variable, so a later refusal
// discards it.
constexpr int64_t kRenewWithin = 300;

void internalError(platform::http::Response& res, const std::string& text) {
  OSVIK_ERRORF("[ZerinAdminAuthMiddleware] Internal Server Error = %s", text);
  AnswerError(res, bll::NewInternalServerError(text));
}

}  // namespace

platform::http::Middleware AuthMiddleware(AuthDeps deps) {
  return [deps = std::move(deps)](platform::http::Request& req, platform::http::Response& res,
                                  const platform::http::Next& next) {
    // Open paths leave before any token is read, so no caller is stored for them and a handler
    // there must not ask for one.
    if (bll::backend::IsOpenPath(req.Path(), deps.prefix, {"/captcha", "/login"})) {
      next();
      return;
    }
    std::optional<platform::jwt::Claims> claims = bll::backend::ValidatedClaims(req, res, kAuthHeader, *deps.tokens);
    // Nothing is written here: ValidatedClaims was given `res` and has the refusal to answer.
    if (!claims) return;
    std::optional<std::string> iss = claims->GetString("iss");
    if (!iss) return Refuse(res, "Invalid Param", bll::ErrInvalidParam);
    if (deps.users == nullptr) return internalError(res, "user lookup unavailable");
    auto user = deps.users->GetByID(*iss);
    if (!user.ok()) {
      // Only a missing user counts as unauthorized. Other lookup failures answer as internal
      // errors, so a storage fault does not look like a bad token.
      if (domain::repos::IsNotFound(user.status())) return Refuse(res, "Unauthorized", bll::ErrUnauthorized);
      return internalError(res, user.status().message());
    }
    std::optional<int64_t> exp = claims->GetInt("exp");
    if (!exp) return Refuse(res, "Unauthorized", bll::ErrUnauthorized);
    // Renewed now, handed out only once every check below has passed.
    std::string fresh_token;
    // With now() at 1000 the limit is 1300: a token with exp 1299 is renewed, one with exp 1300 is
    // not.
    if (*exp < deps.now() + kRenewWithin) {
      auto fresh = deps.tokens->New(user->id);
      if (!fresh.ok()) return internalError(res, fresh.status().message());
      fresh_token = fresh->token;
    }
    if (user->company_id.empty()) return Refuse(res, "Compony Not Exist", bll::ErrComponyNotExist);
    // Calling an empty std::function throws, so the member is tested before its use.
    if (!deps.companies.expired) return internalError(res, "company check unavailable");
    auto expired = deps.companies.expired(user->company_id);
    if (!expired.ok()) return internalError(res, expired.status().message());
    if (*expired) {
      // Both side effects are logged and never change the answer.
      if (deps.companies.kick_out_all) {
        if (platform::Status s = deps.companies.kick_out_all(user->company_id); !s.ok()) {
          OSVIK_ERRORF("[ZerinAdminAuthMiddleware] %s", s.message());
        }
      }
      if (deps.companies.expire_operation) {
        if (platform::Status s = deps.companies.expire_operation(user->company_id); !s.ok()) {
          OSVIK_ERRORF("[ZerinAdminAuthMiddleware] %s", s.message());
        }
      }
      OSVIK_ERRORF("[ZerinAdminAuthMiddleware] company %s has expired", user->company_id);
      return AnswerError(res, bll::ErrCompanyExpired);
    }
    if (user->is_in_blacklist) return Refuse(res, "Is Black User", bll::ErrIsBlackUser);
    // Read before the next line moves the record out of `user`.
    int64_t role = user->company_role;
    req.SetValue(kUserKey, std::move(user).value());
    if (!domain::models::IsCompanyManagerRank(role)) {
      return Refuse(res, "Not The Company Administrator", bll::ErrNotTheCompanyAdministrator);
    }
    // Set before next(), while the response has not yet been handed to the handler.
    if (!fresh_token.empty()) res.SetHeader("New_token", fresh_token);
    next();
  };
}

}  // namespace company::api
