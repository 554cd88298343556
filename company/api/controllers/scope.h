// The scope of a company caller's request.
#pragma once

#include "bll/ops/scope.h"
#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// The caller's company at his rank, his id as operator.
bll::ops::Scope CallerScope(const platform::http::Request& req);

// False (and 403/106 answered) unless the caller is one of his company's
// administrators (company role 2 or 3).
bool HasPermission(const platform::http::Request& req, platform::http::Response& res);

}  // namespace company::api::controllers
