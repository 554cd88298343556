// What the company back end's handlers share: the administration domain
// built at start-up, the profile, the clock, and the signed-in company
// administrator of the request. Each area of handlers has a Bind function
// of its own (one file per area) that binds its rows of the route table.
#pragma once

#include <cstdint>
#include <functional>

#include "bll/backend/domain.h"
#include "bll/backend/profile.h"
#include "bll/backend/route_table.h"
#include "domain/models/user.h"
#include "platform/http/request.h"

namespace company::api::controllers {

struct Deps {
  bll::backend::Domain* domain = nullptr;
  const bll::backend::BackendProfile* profile = nullptr;  // pic_path, report_path, ...
  std::function<int64_t()> now;                           // Unix seconds
};

// The caller the token check stored: its company id is never empty and
// its company role is 2 or 3. REQUIRES: a route behind the token check.
const domain::models::User& Caller(const platform::http::Request& req);

// Binds every handler that exists to its row of `table`.
void BindAll(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
