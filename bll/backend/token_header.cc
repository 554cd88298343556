// Reading the token header and the open routes.
#include "bll/backend/token_header.h"

#include <vector>

namespace bll::backend {
namespace {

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

}  // namespace

std::optional<std::string> BearerToken(const std::string& header) {
  std::vector<std::string> parts = splitBlanks(header);
  if (parts.size() != 2 || parts[0] != "Bearer") return std::nullopt;
  return parts[1];
}

bool IsOpenPath(const std::string& path, const std::string& prefix, std::initializer_list<const char*> exact) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  for (const char* e : exact) {
    if (rest == e) return true;
  }
  const std::string image = "/captcha/image/";
  if (rest.compare(0, image.size(), image) != 0) return false;
  std::string id = rest.substr(image.size());
  return !id.empty() && id.find('/') == std::string::npos;
}

}  // namespace bll::backend
