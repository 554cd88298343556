// The caller's scope for the report, export and traffic handlers, after
// the rank check they all make first.
#pragma once

#include <optional>

#include "bll/ops/scope.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace company::api::controllers {

// The caller's company scope; answers 403/106 "forbidden" (nullopt) for a
// caller whose company role is not 2 or 3.
std::optional<bll::ops::Scope> ReportScope(const platform::http::Request& req, platform::http::Response& res);

}  // namespace company::api::controllers
