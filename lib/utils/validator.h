// Errors of the input checks shared by the administration back ends.
#pragma once

#include "platform/base/result.h"

namespace lib::utils {

// "password is too short".
inline platform::Status ErrPasswordTooShort() { return {platform::Code::kInvalid, "password is too short"}; }

}  // namespace lib::utils
