// Finding the record of a zone (core/zone_lookup.h) with the program's
// database, management client and settings.
#pragma once

#include <optional>
#include <string>

#include "transfer/api/app.h"
#include "transfer/msg/outcome.h"
#include "transfer/service/core/zone_lookup.h"

namespace transfer::api {

using core::ManageFailure;

// core::FindZoneForTransfer over the program's parts.
inline Outcome<msg::ZoneA> FindZoneForTransfer(const App& app, const std::string& zone_id) {
  return core::FindZoneForTransfer(*app.db, app.manage.get(), app.settings().use_manage_rpc, zone_id);
}

// core::FindZoneLenient over the program's parts.
inline std::optional<msg::ZoneA> FindZoneLenient(const App& app, const std::string& zone_id) {
  return core::FindZoneLenient(*app.db, app.manage.get(), app.settings().use_manage_rpc, zone_id);
}

}  // namespace transfer::api
