// The two guards of the zone's routes. Each answers a refused request with
// 401 {"errno": 101, "errmsg": "unauthorized"} and stops it; the reason is
// only logged (level 3).
//
// NodeAuth (node routes): "Authorization: Bearer <node token>"; the token's
// "iss" must name a node row, and with [global] node_auth on, the token
// must verify under that node's key (HS256, "exp" required). Passes the
// node id on as request value kNodeIdValue (std::string) and the row as
// kNodeRowValue (models::Node).
//
// ManageCenterAuth (routes of transfer deployments and administration):
// with [global] mngcenter_auth on, "Authorization: Bearer <token>" whose
// "iss" is a code name of table manage_center, whose "aud" is exactly this
// zone's id, verified under the zone key salt + zone key (HS256, "exp"
// required). Passes the issuer on as request value kManageCenterValue
// (std::string); with the check off nothing is set.
#pragma once

#include "platform/http/server.h"
#include "zone/service/services.h"

namespace zone::api {

inline constexpr char kNodeIdValue[] = "node_id";
inline constexpr char kNodeRowValue[] = "node_row";
inline constexpr char kManageCenterValue[] = "manage_center";

// REQUIRES: `services` outlives the server.
platform::http::Middleware NodeAuth(service::Services& services);
platform::http::Middleware ManageCenterAuth(service::Services& services);

}  // namespace zone::api
