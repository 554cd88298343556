// Standard Base64 (RFC 4648 alphabet with "=" padding, no line breaks),
// the form the mail server row keeps its password in.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mirel {

std::string Base64Encode(std::string_view data);
// kInvalid for text that is not padded standard Base64.
[[nodiscard]] platform::Result<std::string> Base64Decode(std::string_view text);

}  // namespace mirel
