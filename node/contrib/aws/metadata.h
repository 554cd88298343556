// The cloud instance metadata an "aws" node registers with: four values read
// from the provider's link-local metadata service.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/base/result.h"

namespace node::aws {

// The provider's fixed instance metadata endpoint.
inline constexpr char kDefaultMetadataUrl[] = "http://169.254.169.254";

// "instance-type", "instance-id", "local-ipv4", "public-ipv4", in this order,
// each a GET of base_url + "/latest/meta-data/" + key. A value is taken only
// from a 200 answer whose body, blanks at its ends removed, is well formed:
// the two ipv4 keys an IPv4 address, the others 1 to 64 letters, digits,
// ".", "-" or "_". The first failing read ends it: kIo for transport,
// kInvalid naming the key for a refused answer.
[[nodiscard]] platform::Result<std::map<std::string, std::string>> FetchInstanceMetaData(
    const std::string& base_url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace node::aws
