// The token check of the company back end (ZerinAdminAuthMiddleware):
// every request but the sign-in and captcha routes needs
// "X-ZERIN-ADMIN-AUTH: Bearer <token>" with a valid sign-in token whose
// "iss" is a user id. The caller must belong to a company that has not
// expired, must not be blacklisted and must be a company administrator
// (company_role 2 or 3); the caller's record is stored in the request as
// "user" (a domain::models::User). A token that expires within 300 s is
// renewed in the "New_token" header, on requests that pass every check.
//
// For an expired company every request also signs the company's users out
// at the management service and blacklists them, then answers 292.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "domain/repos/repositories.h"
#include "platform/http/server.h"

namespace company::api {

// The company checks of the administration domain's company use case.
struct CompanyChecks {
  // true when the company's term has ended (no quota test).
  std::function<domain::repos::Result<bool>(const std::string& company_id)> expired;
  // Signs every user of the company out at the management service.
  std::function<platform::Status(const std::string& company_id)> kick_out_all;
  // Blacklists every listed user of the company not yet blacklisted.
  std::function<platform::Status(const std::string& company_id)> expire_operation;
};

struct AuthDeps {
  std::string prefix;                           // "/zerin_admin/api/v1"
  domain::repos::ITokenRepo* tokens = nullptr;  // validates and issues
  // The user lookup; null until the user repository is wired, and then
  // every checked request answers 500 / 100.
  domain::repos::IUserRepo* users = nullptr;
  CompanyChecks companies;       // unset members answer 500 / 100
  std::function<int64_t()> now;  // Unix seconds
};

// The request value key of the signed-in caller.
inline constexpr const char* kUserKey = "user";
// The request header of the sign-in token.
inline constexpr const char* kAuthHeader = "X-ZERIN-ADMIN-AUTH";

platform::http::Middleware AuthMiddleware(AuthDeps deps);

}  // namespace company::api
