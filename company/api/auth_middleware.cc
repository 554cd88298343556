// The company back end's token check, step by step as the console expects
// its refusals.
#include "company/api/auth_middleware.h"

#include <vector>

#include "admin/api/msg/error.h"
#include "bll/backend/answer.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace company::api {
namespace {

namespace msg = admin::msg;
using bll::backend::AnswerError;

constexpr int64_t kRenewWithin = 300;

// Routes served without a token: exact paths, and the captcha image of any
// one id.
bool isOpen(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  if (rest == "/captcha" || rest == "/login") return true;
  const std::string image = "/captcha/image/";
  if (rest.compare(0, image.size(), image) != 0) return false;
  std::string id = rest.substr(image.size());
  return !id.empty() && id.find('/') == std::string::npos;
}

// The parts between single blanks ("a  b" has an empty middle part).
std::vector<std::string> splitBlanks(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t b = s.find(' ', start);
    parts.push_back(s.substr(start, b - start));
    if (b == std::string::npos) return parts;
    start = b + 1;
  }
}

void refuse(platform::http::Response& res, const char* log_line, const msg::Error& err) {
  OSVIK_ERRORF("[ZerinAdminAuthMiddleware] %s", log_line);
  AnswerError(res, err);
}

void internalError(platform::http::Response& res, const std::string& text) {
  OSVIK_ERRORF("[ZerinAdminAuthMiddleware] Internal Server Error = %s", text);
  AnswerError(res, msg::NewInternalServerError(text));
}

}  // namespace

std::optional<std::string> BearerToken(const std::string& header) {
  std::vector<std::string> parts = splitBlanks(header);
  if (parts.size() != 2 || parts[0] != "Bearer") return std::nullopt;
  return parts[1];
}

platform::http::Middleware AuthMiddleware(AuthDeps deps) {
  return [deps = std::move(deps)](platform::http::Request& req, platform::http::Response& res,
                                  const platform::http::Next& next) {
    if (isOpen(req.Path(), deps.prefix)) {
      next();
      return;
    }
    std::string header = req.Header(kAuthHeader);
    if (header.empty()) return refuse(res, "No authorization header", msg::NewUnauthorizedError("No authorization header"));
    std::optional<std::string> token = BearerToken(header);
    if (!token) {
      return refuse(res, "Authorization header is malformat",
                    msg::NewUnauthorizedError("Authorization header is malformat"));
    }
    auto claims = deps.tokens->Validate(*token);
    if (!claims.ok()) {
      OSVIK_ERRORF("[ZerinAdminAuthMiddleware] Unauthorized Error = %s", claims.status().message());
      return AnswerError(res, msg::NewUnauthorizedError(claims.status().message()));
    }
    std::optional<std::string> iss = claims->GetString("iss");
    if (!iss) return refuse(res, "Invalid Param", msg::ErrInvalidParam);
    if (deps.users == nullptr) return internalError(res, "user lookup unavailable");
    auto user = deps.users->GetByID(*iss);
    if (!user.ok()) {
      if (domain::repos::IsNotFound(user.status())) return refuse(res, "Unauthorized", msg::ErrUnauthorized);
      return internalError(res, user.status().message());
    }
    std::optional<int64_t> exp = claims->GetInt("exp");
    if (!exp) return refuse(res, "Unauthorized", msg::ErrUnauthorized);
    // Renewed now, handed out only once every check below has passed.
    std::string fresh_token;
    if (*exp < deps.now() + kRenewWithin) {
      auto fresh = deps.tokens->New(user->id);
      if (!fresh.ok()) return internalError(res, fresh.status().message());
      fresh_token = fresh->token;
    }
    if (user->company_id.empty()) return refuse(res, "Compony Not Exist", msg::ErrComponyNotExist);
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
      return AnswerError(res, msg::ErrCompanyExpired);
    }
    if (user->is_in_blacklist) return refuse(res, "Is Black User", msg::ErrIsBlackUser);
    int64_t role = user->company_role;
    req.SetValue(kUserKey, std::move(user).value());
    if (role != 2 && role != 3) {
      return refuse(res, "Not The Company Administrator", msg::ErrNotTheCompanyAdministrator);
    }
    if (!fresh_token.empty()) res.SetHeader("New_token", fresh_token);
    next();
  };
}

}  // namespace company::api
