// The transfer request's rules (transfer/service/core/transfer_rules.h) as
// the routes name them.
#pragma once

#include "transfer/service/core/transfer_rules.h"

namespace transfer::api {

using core::CalcMinBitrates;
using core::kDefaultBitrate;
using core::ZoneIdOfStorage;

}  // namespace transfer::api
