// The token check of the platform back end (ZerinAdminAuthMiddleware):
// every request under the prefix but the sign-in and captcha routes needs
// "Authorization: Bearer <token>" with a valid sign-in token whose "iss"
// names an administrator as "<id>-<user name>". The administrator found
// is stored in the request as "user" (a domain::models::AuthUser); a
// token that expires within 300 s is renewed in the "New_token" header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "domain/repos/repositories.h"
#include "platform/http/server.h"

namespace admin::api {

struct AuthDeps {
  std::string prefix;                           // "/admin/api/v1"
  domain::repos::ITokenRepo* tokens = nullptr;  // validates and issues
  domain::repos::IBackgroundAdminRepo* admins = nullptr;
  std::function<int64_t()> now;  // Unix seconds
};

// The request value key of the signed-in administrator.
inline constexpr const char* kUserKey = "user";

platform::http::Middleware AuthMiddleware(AuthDeps deps);

}  // namespace admin::api
