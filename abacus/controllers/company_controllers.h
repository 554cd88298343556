// Handlers of the overview and company figures. On the public listener a
// caller sees only their own company; the internal listener answers the
// overview of any company, or of all, without caller authentication.
#pragma once

#include "abacus/common/call.h"

namespace abacus::controllers {

void GetOverViewDaily(Call& c);
void GetOverViewSum(Call& c);
void GetCompanyDaily(Call& c);
void GetCompanySum(Call& c);
void InternalOverViewDaily(Call& c);
void InternalOverViewSum(Call& c);

}  // namespace abacus::controllers
