// The one shape of the platform back end's handlers. Bind calls the
// handler with the platform's scope (every company, operator "admin", no
// operator headers) and writes the Reply it returns.
#pragma once

#include <functional>
#include <utility>

#include "admin/api/controllers/controller.h"
#include "bll/backend/reply.h"
#include "bll/backend/route_table.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "platform/http/request.h"

namespace admin::api::controllers {

using bll::backend::Reply;

using Handler = std::function<Reply(bll::UseCases&, const bll::ops::Scope&, platform::http::Request&)>;

// Binds row `name` of `table` to `fn`; the domain is reached at call time.
// Aborts for a name of no row or one bound already.
void Bind(bll::backend::RouteTable& table, const Deps& deps, const char* name, Handler fn);

}  // namespace admin::api::controllers
