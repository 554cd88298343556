// What the zone and node handlers read: the list's query, the zone bodies
// and the node edit, each refused with the binder's 400/107 for a body that
// is not JSON or a member of another type.
#pragma once

#include "bll/error.h"
#include "bll/ops/zones.h"
#include "platform/http/request.h"

namespace bll::backend {

// The paging (its error 400/107 with the error's text form), "filter",
// "company", "type" (a decimal integer, else 400/107) and "order_by".
bll::Outcome<ops::ZoneListRequest> ReadZoneListRequest(const platform::http::Request& req);
// "id", "name", "host", "description", "secret_key" and "type".
bll::Outcome<domain::models::Zone> ReadZoneFormRequest(const platform::http::Request& req);
// "name", "host", "description", "secret_key" and "type", each optional.
bll::Outcome<ops::ZoneEdit> ReadZoneEditRequest(const platform::http::Request& req);
// "public_address", "description", "rx_bandwidth" and "tx_bandwidth", each
// optional.
bll::Outcome<ops::NodeEdit> ReadNodeEditRequest(const platform::http::Request& req);

}  // namespace bll::backend
