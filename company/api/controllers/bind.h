// The one shape of the company back end's handlers. Bind runs the rank
// test, works out the caller's scope (company, rank and the operator
// headers his changes carry, with the client address of ClientIp), calls
// the handler with it and writes the Reply it returns in the company
// table's words. The open routes (captcha, sign-in) have no caller and are
// bound with BindOpen.
#pragma once

#include <functional>

#include "bll/backend/reply.h"
#include "bll/backend/route_table.h"
#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "company/api/controllers/controller.h"
#include "platform/http/request.h"

namespace company::api::controllers {

using bll::backend::Reply;

// The caller's scope; 403/106 "forbidden" unless his company role is 2 or
// 3. Reads nothing of the request but the caller and the client address.
// REQUIRES: a route behind the token check.
bll::Outcome<bll::ops::Scope> CallerScope(const platform::http::Request& req);

using Handler = std::function<Reply(bll::UseCases&, const bll::ops::Scope&, platform::http::Request&)>;
using OpenHandler = std::function<Reply(bll::UseCases&, platform::http::Request&)>;

// Binds row `name` of `table` to `fn` behind the rank test: the domain is
// reached (at call time) only after the test passed. Aborts for a name of
// no row or one bound already.
void Bind(bll::backend::RouteTable& table, const Deps& deps, const char* name, Handler fn);
// As Bind for a route open without sign-in: no rank test, no scope.
void BindOpen(bll::backend::RouteTable& table, const Deps& deps, const char* name, OpenHandler fn);

}  // namespace company::api::controllers
