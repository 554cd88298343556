// ZoneRecord: the management service's record or the local row; the
// options the engines call zones with.
#include "transfer/service/core/zone_record.h"

#include "transfer/models/zone.h"

namespace transfer::core {

Outcome<msg::ZoneA> ZoneRecord(const CoreDeps& deps, bool use_manage_rpc, const std::string& zone_id) {
  if (use_manage_rpc) {
    if (deps.manage == nullptr) return platform::Status(platform::Code::kInternal, "no management service client");
    return deps.manage->GetZoneA(zone_id);
  }
  auto row = models::GetZone(*deps.db, zone_id);
  if (!row.ok()) return row.status();
  msg::ZoneA z;
  z.id = row->id;
  z.name = row->name;
  z.host = row->host;
  z.secret_key = row->secret_key;
  z.description = row->description;
  return z;
}

rpc::ZoneClientOptions ZoneCallOptions(const CoreDeps& deps) {
  rpc::ZoneClientOptions o = deps.zone_options;
  o.now = deps.clock.UnixFn();
  return o;
}

}  // namespace transfer::core
