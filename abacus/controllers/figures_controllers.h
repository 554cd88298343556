// Handlers of the root-user, project and user figures: daily, summed and
// all-time, each running its checks in the route's order.
#pragma once

#include "abacus/common/call.h"

namespace abacus::controllers {

void GetRootDaily(Call& c);
void GetRootSum(Call& c);
void GetRootTotal(Call& c);
void GetProjectDaily(Call& c);
void GetProjectSum(Call& c);
void GetProjectTotal(Call& c);
void GetUserDaily(Call& c);
void GetUserSum(Call& c);
void GetUserTotal(Call& c);

}  // namespace abacus::controllers
