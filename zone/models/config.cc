// Reads of tables config and manage_center.
#include "zone/models/config.h"

#include "zone/api/msg/json_decode.h"

namespace zone::models {

namespace {

// Reads the zone's identity and its manage-center rows. Single-row lookups pass through
// OneOrNotExist, so an absent row comes back as ErrNotExist, and GetZone builds on GetConfig by
// decoding the JSON content of the row it finds.
constexpr char kZoneConfigName[] = "zone";

}  // namespace

platform::Result<Config> GetConfig(Executor& db, const std::string& name) {
  return OneOrNotExist(ConfigTable().Find().Eq("name", name).One(db));
}

platform::Result<ZoneIdentity> GetZone(Executor& db) {
  auto row = GetConfig(db, kZoneConfigName);
  if (!row.ok()) return row.status();
  ZoneIdentity zone;
  auto decoded = msg::internal::DecodeWith(row->content, [&zone](const nlohmann::json& j) {
    // Content that parses but is not an object, such as an array, is turned away before a key is
    // looked up.
    if (!j.is_object()) throw transfer::json_fields::FieldError("json: config \"zone\" is not an object");
    transfer::json_fields::Get(j, "id", &zone.id);
    transfer::json_fields::Get(j, "key", &zone.key);
  });
  if (!decoded.ok()) return decoded;
  return zone;
}

platform::Result<ManageCenter> GetManageCenter(Executor& db, const std::string& codename) {
  return OneOrNotExist(ManageCenterTable().Find().Eq("codename", codename).One(db));
}

platform::Result<std::vector<ManageCenter>> GetManageCenters(Executor& db) {
  return ManageCenterTable().Find().All(db);
}

}  // namespace zone::models
