// The one error a single-record read of the administration repositories
// answers when no row matches.
#pragma once

#include "platform/base/result.h"

namespace domain::repos {

// Code kNotFound with the text "not found". The database layers answer
// other missing things with kNotFound too; compare with IsNotFound, which
// tells this error from those.
platform::Status ErrNotFound();
bool IsNotFound(const platform::Status& s);

}  // namespace domain::repos
