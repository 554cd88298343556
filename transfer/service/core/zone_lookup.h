// Finding the record of a zone (its host and token secret) for a transfer
// or a protocol test: from the management service when [rpc]
// use_manage_rpc is set, from the local zone table otherwise.
#pragma once

#include <optional>
#include <string>

#include "platform/db/db.h"
#include "transfer/msg/outcome.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::core {

// The Error a failed management-service call is answered with: the error
// the service sent, else 500/120.
Error ManageFailure(const Fault& fault);

// With use_manage_rpc the management service's record (its failure as
// ManageFailure); without, the local zone row (500/100 "zone(<id>) info not
// found" when there is none or it cannot be read). REQUIRES: `manage` set
// when use_manage_rpc.
Outcome<msg::ZoneA> FindZoneForTransfer(platform::db::Db& db, const rpc::Manage* manage, bool use_manage_rpc,
                                        const std::string& zone_id);

// The management service's record when use_manage_rpc is set and it
// answers, else the local zone row; failures are only logged.
std::optional<msg::ZoneA> FindZoneLenient(platform::db::Db& db, const rpc::Manage* manage, bool use_manage_rpc,
                                          const std::string& zone_id);

}  // namespace transfer::core
