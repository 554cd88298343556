// The company administrator's scope of a request: the rank test every
// company handler makes first, then the caller's company, rank and the
// operator headers its changes carry.
#pragma once

#include <functional>
#include <variant>

#include "bll/error.h"
#include "bll/backend/domain.h"
#include "bll/ops/scope.h"
#include "platform/http/server.h"
#include "platform/http/request.h"

namespace company::api::controllers {

// 403/106 "forbidden" unless the caller's company role is 2 or 3; reads
// nothing of the request but the caller. REQUIRES: a route behind the
// token check.
std::variant<bll::ops::Scope, bll::Error> CallerScope(const platform::http::Request& req);

// False (and the rank test's 403/106 answered) unless the caller is one
// of his company's administrators.
bool HasPermission(const platform::http::Request& req, platform::http::Response& res);
// CallerScope of a caller that passed HasPermission.
bll::ops::Scope PermittedScope(const platform::http::Request& req);

// A handler that runs once the caller passed the rank test, with the
// caller's scope and the domain's use cases.
using ScopedHandler = std::function<void(bll::UseCases&, const bll::ops::Scope&, platform::http::Request&,
                                         platform::http::Response&)>;
// The rank test's refusal is answered in the company table's words; the
// domain is reached only after the test passed.
platform::http::Handler Scoped(bll::backend::Domain* domain, ScopedHandler handler);

}  // namespace company::api::controllers
