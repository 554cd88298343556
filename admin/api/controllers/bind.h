// The one shape of the platform back end's handlers. Bind calls the
// handler with the platform's scope (every company, operator "admin", no
// operator headers) and writes the Reply it returns.
#pragma once

#include <functional>
#include <initializer_list>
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

// A handler that reads only the back end's parts and the request.
using DepsHandler = Reply (*)(const Deps&, const platform::http::Request&);
// Binds each row name to its handler, as Bind.
void BindEach(bll::backend::RouteTable& table, const Deps& deps,
              std::initializer_list<std::pair<const char*, DepsHandler>> handlers);

}  // namespace admin::api::controllers
