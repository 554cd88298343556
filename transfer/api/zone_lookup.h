// Finding the record of a zone (its host and token secret): from the
// management service when [rpc] use_manage_rpc is set, from the local zone
// table otherwise.
#pragma once

#include <optional>
#include <string>

#include "transfer/api/app.h"
#include "transfer/msg/outcome.h"

namespace transfer::api {

// The Error a failed management-service call is answered with: the error
// the service sent, else 500/120.
Error ManageFailure(const Fault& fault);

// For transfers: with use_manage_rpc the management service's record (its
// failure as ManageFailure); without, the local zone row (500/100 "zone(<id>)
// info not found" when there is none or it cannot be read).
Outcome<msg::ZoneA> FindZoneForTransfer(const App& app, const std::string& zone_id);

// For protocol tests: the management service's record when use_manage_rpc
// is set and it answers, else the local zone row; failures are only logged.
std::optional<msg::ZoneA> FindZoneLenient(const App& app, const std::string& zone_id);

}  // namespace transfer::api
