// Internal to the rpc clients: percent-encoding of path segments and of
// form-encoded query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transfer::rpc {

// Every byte but A-Z a-z 0-9 - _ . ~ as %XX (upper-case hex), so a segment can
// never add a "/", "?" or "#" to the URL.
std::string PathEscape(std::string_view segment);

// application/x-www-form-urlencoded: as PathEscape, but a blank is "+".
std::string QueryEscape(std::string_view value);

// "k1=v1&k2=v2" with the keys in alphabetical order (stable for equal keys).
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params);

// True for exactly 24 hexadecimal digits (an object id).
bool IsObjectId(std::string_view id);

}  // namespace transfer::rpc
