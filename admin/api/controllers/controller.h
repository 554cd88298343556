// What the platform back end's handlers share: the administration domain
// built at start-up, the profile, the clock, and the signed-in
// administrator of the request. Each area of handlers has a Bind function
// of its own (one file per area) that binds its rows of the route table.
#pragma once

#include <cstdint>
#include <functional>

#include "admin/profile.h"
#include "bll/backend/domain.h"
#include "bll/backend/route_table.h"
#include "domain/models/admin_records.h"
#include "platform/http/request.h"

namespace admin::api::controllers {

struct Deps {
  bll::backend::Domain* domain = nullptr;
  const AdminProfile* profile = nullptr;  // pic_path, report_path, ...
  std::function<int64_t()> now;           // Unix seconds
};

// The administrator the token check stored. REQUIRES: a route behind the
// token check (every route but the open sign-in ones).
const domain::models::AuthUser& Caller(const platform::http::Request& req);

// Binds every handler that exists to its row of `table`.
void BindAll(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
