// Reading the token header and the open routes.
#include "bll/backend/token_header.h"

#include <vector>

#include "bll/backend/answer.h"
#include "osvik/utils/log/log.h"

namespace bll::backend {
namespace {

// The parts between single blanks ("a  b" has an empty middle part).
std::vector<std::string> splitBlanks(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t b = s.find(' ', start);
    // For the last part b is npos, so b - start is far larger than what is left, and substr cuts
    // the part at the end of the string.
    parts.push_back(s.substr(start, b - start));
    if (b == std::string::npos) return parts;
    // After a trailing blank this equals the string's size, where substr still gives an empty
    // part: "Bearer abc " splits into "Bearer", "abc" and "".
    start = b + 1;
  }
}

}  // namespace

std::optional<std::string> BearerToken(const std::string& header) {
  std::vector<std::string> parts = splitBlanks(header);
  // An extra blank anywhere adds a part, so the count alone refuses it: "Bearer  abc" gives
  // "Bearer", "" and "abc".
  if (parts.size() != 2 || parts[0] != "Bearer") return std::nullopt;
  return parts[1];
}

bool IsOpenPath(const std::string& path, const std::string& prefix, std::initializer_list<const char*> exact) {
  // A path shorter than the prefix compares unequal here, which keeps the substr below in range.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  for (const char* e : exact) {
    if (rest == e) return true;
  }
  const std::string image = "/captcha/image/";
  if (rest.compare(0, image.size(), image) != 0) return false;
  std::string id = rest.substr(image.size());
  // With prefix "/v1", "/v1/captcha/image/a1" leaves "a1" and is open; "a/b" holds a slash and is
  // not.
  return !id.empty() && id.find('/') == std::string::npos;
}

void Refuse(platform::http::Response& res, const std::string& log_line, const bll::Error& err) {
  OSVIK_ERRORF("[ZerinAdminAuthMiddleware] %s", log_line);
  AnswerError(res, err);
}

std::optional<platform::jwt::Claims> ValidatedClaims(const platform::http::Request& req, platform::http::Response& res,
                                                     const char* header, domain::repos::ITokenRepo& tokens) {
  std::string value = req.Header(header);
  if (value.empty()) {
    Refuse(res, "No authorization header", bll::NewUnauthorizedError("No authorization header"));
    return std::nullopt;
  }
  std::optional<std::string> token = BearerToken(value);
  if (!token) {
    Refuse(res, "Authorization header is malformat", bll::NewUnauthorizedError("Authorization header is malformat"));
    return std::nullopt;
  }
  auto claims = tokens.Validate(*token);
  if (!claims.ok()) {
    // The validator's message goes to the log and into the answer, so its wording reaches the
    // client.
    Refuse(res, "Unauthorized Error = " + claims.status().message(),
           bll::NewUnauthorizedError(claims.status().message()));
    return std::nullopt;
  }
  return std::move(*claims);
}

}  // namespace bll::backend
