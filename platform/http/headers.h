// Header maps of HTTP requests and responses, keyed by name without regard
// to letter case, as HTTP wants.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// ASCII case-insensitive ordering; transparent, so maps can be searched with
// a std::string_view.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Several values per name are kept in arrival order.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// The first value of `name`, or "" when there is none.
std::string HeaderValue(const Headers& headers, std::string_view name);

// Every value of `name`, in arrival order.
std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name);

// Replaces all values of `name` by the one `value`.
void SetHeader(Headers& headers, std::string name, std::string value);

// Names whose values never go into a log: "Authorization",
// "Proxy-Authorization", "Cookie", "Set-Cookie", "x-us-token",
// "X-ZERIN-ADMIN-AUTH", "new_token".
const std::vector<std::string>& DefaultSensitiveHeaders();

// A copy of `headers` in which the value of every name in `sensitive` is
// replaced by "***".
Headers MaskHeaders(const Headers& headers, const std::vector<std::string>& sensitive = DefaultSensitiveHeaders());

}  // namespace platform::http
