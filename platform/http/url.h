// Percent-encoding and -decoding of URL parts, and splitting of query
// strings and application/x-www-form-urlencoded bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte but the unreserved A-Z a-z 0-9 - . _ ~, for a
// path segment or a query name or value.
std::string UrlEncode(std::string_view text);

// Decodes %XX escapes (a malformed escape is kept as written) and, when
// `plus_is_space`, "+" as a blank.
std::string UrlDecode(std::string_view text, bool plus_is_space);

// "a=1&b=&c&a=2" -> (a,1) (b,"") (c,"") (a,2), names and values decoded,
// empty pieces skipped.
Pairs ParseUrlEncoded(std::string_view text);

}  // namespace platform::http
