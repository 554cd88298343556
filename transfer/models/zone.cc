// Reads of the zone and server_config tables.
#include "transfer/models/zone.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {

// Reads zones and the server configuration through the shared table declarations; the two
// single-row reads pass through OneOrNotExist, while the zone list is returned directly, without a
// set order.
platform::Result<std::vector<Zone>> GetZones(Executor& db) { return ZoneTable().Find().All(db); }

platform::Result<Zone> GetZone(Executor& db, const std::string& id) { return OneOrNotExist(ZoneTable().Get(db, id)); }

platform::Result<ServerConfig> GetServerConfig(Executor& db) {
  return OneOrNotExist(ServerConfigTable().Find().Limit(1).One(db));
}

}  // namespace transfer::models
