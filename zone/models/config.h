// Reads of tables config and manage_center, and the zone's identity (the
// JSON content of config row "zone"). The zone never writes either table:
// both are provisioned from outside.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "zone/models/tables.h"

namespace zone::models {

// This zone's identity.
struct ZoneIdentity {
  std::string id;   // "id": audience of tokens towards the zone, issuer of its own
  std::string key;  // "key": the zone's secret key; never logged
};

// Config row `name`; ErrNotExist when none.
[[nodiscard]] platform::Result<Config> GetConfig(Executor& db, const std::string& name);
// Config row "zone" decoded; ErrNotExist when there is none, kInvalid
// ("json: ...") when its content is not a JSON object of texts.
[[nodiscard]] platform::Result<ZoneIdentity> GetZone(Executor& db);

// Manage-center row of a code name; ErrNotExist when none.
[[nodiscard]] platform::Result<ManageCenter> GetManageCenter(Executor& db, const std::string& codename);
// Every manage-center row (possibly none).
[[nodiscard]] platform::Result<std::vector<ManageCenter>> GetManageCenters(Executor& db);

}  // namespace zone::models
