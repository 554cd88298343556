// Where the engines find a zone's record (host and token secret) before
// calling it: the management service, or the local zone table when the
// service runs without it; and the options they call it with.
#pragma once

#include <string>

#include "transfer/msg/outcome.h"
#include "transfer/service/core/deps.h"

namespace transfer::core {

// use_manage_rpc: deps.manage's record ("no management service client"
// when null); otherwise the local zone row (ErrNotExist when none).
Outcome<msg::ZoneA> ZoneRecord(const CoreDeps& deps, bool use_manage_rpc, const std::string& zone_id);

// How the engines call a zone: deps.zone_options, its tokens issued at
// deps.clock's time.
rpc::ZoneClientOptions ZoneCallOptions(const CoreDeps& deps);

}  // namespace transfer::core
