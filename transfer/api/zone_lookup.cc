// Zone records from the management service or the local zone table.
#include "transfer/api/zone_lookup.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/zone.h"

namespace transfer::api {

namespace {

// Finds a zone's record in one of two sources, chosen by the use_manage_rpc setting: the
// management service or the local zone table. Table rows are turned into the message type here, so
// callers get the same type from either source. The two public lookups differ when the service
// fails: the transfer lookup ends with an error, the lenient one goes on to the table.
msg::ZoneA fromRow(const models::Zone& z) {
  msg::ZoneA a;
  a.id = z.id;
  a.name = z.name;
  a.host = z.host;
  a.secret_key = z.secret_key;
  a.description = z.description;
  return a;
}

std::optional<msg::ZoneA> localZone(const App& app, const std::string& zone_id) {
  auto row = models::GetZone(*app.db, zone_id);
  // A failed query and a zone without a row both end as nullopt; only the log line keeps the
  // status that tells them apart.
  if (!row.ok()) {
    OSVIK_ERRORF("zone(%s) not read from the zone table, %s\n", zone_id, row.status());
    return std::nullopt;
  }
  return fromRow(*row);
}

// Leaves out secret_key, which must stay out of the log.
void logZone(const msg::ZoneA& z) { OSVIK_INFOF("zone id:%s name:%s host:%s\n", z.id, z.name, z.host); }

}  // namespace

// Keeps the Error the fault carries, if there is one; other faults become the general access
// failure.
Error ManageFailure(const Fault& fault) {
  if (const Error* e = fault.error()) return *e;
  return ErrInternalServiceAccessFailed;
}

Outcome<msg::ZoneA> FindZoneForTransfer(const App& app, const std::string& zone_id) {
  if (app.settings().use_manage_rpc) {
    OSVIK_INFOF("zone('%s'), get info from manage\n", zone_id);
    auto zone = app.manage->GetZoneA(zone_id);
    if (!zone.ok()) {
      OSVIK_ERRORF("zone(%s) info from manage failed, %s\n", zone_id, zone.fault().ToString());
      // No fall-back to the table here: with the setting on, the service's answer is final.
      return ManageFailure(zone.fault());
    }
    logZone(*zone);
    return std::move(zone).value();
  }
  std::optional<msg::ZoneA> zone = localZone(app, zone_id);
  if (!zone) return AdHocError("zone(" + zone_id + ") info not found");
  logZone(*zone);
  return *zone;
}

std::optional<msg::ZoneA> FindZoneLenient(const App& app, const std::string& zone_id) {
  if (app.settings().use_manage_rpc) {
    OSVIK_INFOF("zone('%s'), get info from manage\n", zone_id);
    auto zone = app.manage->GetZoneA(zone_id);
    if (zone.ok()) return std::move(zone).value();
    OSVIK_ERRORF("zone(%s) info from manage failed, %s\n", zone_id, zone.fault().ToString());
  }
  // Reached with the setting off, or after the service failed.
  return localZone(app, zone_id);
}

}  // namespace transfer::api
