// The company administrator's scope of a request: the rank test every
// company handler makes first, then the caller's company, rank and the
// operator headers its changes carry.
#pragma once

#include <functional>
#include <variant>

#include "admin/api/msg/error.h"
#include "bll/backend/domain.h"
#include "bll/ops/scope.h"
#include "platform/http/server.h"
#include "platform/http/request.h"

namespace company::api::controllers {

// 403/106 "forbidden" unless the caller's company role is 2 or 3; reads
// nothing of the request but the caller. REQUIRES: a route behind the
// token check.
std::variant<bll::ops::Scope, admin::msg::Error> CallerScope(const platform::http::Request& req);

// A handler that runs once the caller passed the rank test, with the
// caller's scope and the domain's use cases.
using ScopedHandler = std::function<void(bll::UseCases&, const bll::ops::Scope&, platform::http::Request&,
                                         platform::http::Response&)>;
// The rank test's refusal is answered in the company table's words; the
// domain is reached only after the test passed.
platform::http::Handler Scoped(bll::backend::Domain* domain, ScopedHandler handler);

}  // namespace company::api::controllers
