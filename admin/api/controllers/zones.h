// The platform back end's zone and node handlers: zones through the
// management service, their nodes and figures live from each zone service.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetZones, CreateZones, GetZone, EditZone, DeleteZone, GetNode and
// EditNode.
void BindZones(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
