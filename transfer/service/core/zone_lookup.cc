// Zone records from the management service or the local zone table.
#include "transfer/service/core/zone_lookup.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/zone.h"

namespace transfer::core {

namespace {

// The two lookups share their helpers but differ in strictness. The strict one uses a single
// source and answers the caller with that source's failure; the lenient one falls back from the
// management service to the local table and can only say that nothing was found. A local row is
// converted to the same message type the service returns, so callers need not know where a record
// came from.
msg::ZoneA fromRow(const models::Zone& z) {
  msg::ZoneA a;
  a.id = z.id;
  a.name = z.name;
  a.host = z.host;
  a.secret_key = z.secret_key;
  a.description = z.description;
  return a;
}

// A missing row and a failed read both become nullopt; only the log line keeps the status that
// tells them apart.
std::optional<msg::ZoneA> localZone(platform::db::Db& db, const std::string& zone_id) {
  auto row = models::GetZone(db, zone_id);
  if (!row.ok()) {
    OSVIK_ERRORF("zone(%s) not read from the zone table, %s\n", zone_id, row.status());
    return std::nullopt;
  }
  return fromRow(*row);
}

// secret_key stays out of the line.
void logZone(const msg::ZoneA& z) { OSVIK_INFOF("zone id:%s name:%s host:%s\n", z.id, z.name, z.host); }

}  // namespace

Error ManageFailure(const Fault& fault) {
  if (const Error* e = fault.error()) return *e;
  return ErrInternalServiceAccessFailed;
}

Outcome<msg::ZoneA> FindZoneForTransfer(platform::db::Db& db, const rpc::Manage* manage, bool use_manage_rpc,
                                        const std::string& zone_id) {
  if (use_manage_rpc) {
    OSVIK_INFOF("zone('%s'), get info from manage\n", zone_id);
    auto zone = manage->GetZoneA(zone_id);
    if (!zone.ok()) {
      OSVIK_ERRORF("zone(%s) info from manage failed, %s\n", zone_id, zone.fault().ToString());
      // The local table is not tried here: with use_manage_rpc set, a failed call ends the lookup.
      return ManageFailure(zone.fault());
    }
    logZone(*zone);
    return std::move(zone).value();
  }
  std::optional<msg::ZoneA> zone = localZone(db, zone_id);
  if (!zone) return AdHocError("zone(" + zone_id + ") info not found");
  logZone(*zone);
  return *zone;
}

std::optional<msg::ZoneA> FindZoneLenient(platform::db::Db& db, const rpc::Manage* manage, bool use_manage_rpc,
                                          const std::string& zone_id) {
  if (use_manage_rpc) {
    OSVIK_INFOF("zone('%s'), get info from manage\n", zone_id);
    auto zone = manage->GetZoneA(zone_id);
    if (zone.ok()) return std::move(zone).value();
    OSVIK_ERRORF("zone(%s) info from manage failed, %s\n", zone_id, zone.fault().ToString());
  }
  // Reached both when the service is switched off and when its call failed.
  return localZone(db, zone_id);
}

}  // namespace transfer::core
