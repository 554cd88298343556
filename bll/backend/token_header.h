// The pieces both back ends' token checks share: the token of a
// "Bearer <token>" header, the routes served without one, and the first
// steps (header, shape, validation) with their refusals.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "bll/error.h"
#include "domain/repos/repositories.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace bll::backend {

// The token of a header value of exactly "Bearer", one blank and the
// token; nullopt for any other split at blanks (a double, leading or
// trailing blank, "bearer"). HTTP drops blanks around a header value
// before a check sees it.
std::optional<std::string> BearerToken(const std::string& header);

// True when `path` is `prefix` followed by one of `exact`, or by
// "/captcha/image/" and one non-empty segment (a captcha image).
bool IsOpenPath(const std::string& path, const std::string& prefix, std::initializer_list<const char*> exact);

// Logs "[ZerinAdminAuthMiddleware] <log_line>" at error level and answers
// `err`.
void Refuse(platform::http::Response& res, const std::string& log_line, const bll::Error& err);

// The claims of the token in request header `header`, validated by
// `tokens`. Otherwise answers and logs the refusal and returns nullopt:
// 401 / 101 "No authorization header" (missing or empty), "Authorization
// header is malformat" (not "Bearer <token>"), or the validator's text.
std::optional<platform::jwt::Claims> ValidatedClaims(const platform::http::Request& req, platform::http::Response& res,
                                                     const char* header, domain::repos::ITokenRepo& tokens);

}  // namespace bll::backend
