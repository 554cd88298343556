// Handlers of real-time traffic: the public route for the token's root
// user, and the private one for the deployment's services.
#pragma once

#include "abacus/common/call.h"

namespace abacus::controllers {

// Caller first (refused: 401); start_at and end_at in Unix seconds.
void GetRootRealTime(Call& c);
// No caller authentication; user_id, and start_at and end_at as UTC texts.
void PrivateGetRootRealTime(Call& c);

}  // namespace abacus::controllers
