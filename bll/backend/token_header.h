// The pieces of a back end's token check that read the request: the
// token of a "Bearer <token>" header and the routes served without one.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace bll::backend {

// The token of a header value of exactly "Bearer", one blank and the
// token; nullopt for any other split at blanks (a double, leading or
// trailing blank, "bearer"). HTTP drops blanks around a header value
// before a check sees it.
std::optional<std::string> BearerToken(const std::string& header);

// True when `path` is `prefix` followed by one of `exact`, or by
// "/captcha/image/" and one non-empty segment (a captcha image).
bool IsOpenPath(const std::string& path, const std::string& prefix, std::initializer_list<const char*> exact);

}  // namespace bll::backend
