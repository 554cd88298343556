// Binding a plain handler function that takes the handlers' shared parts.
#pragma once

#include "admin/api/controllers/controller.h"
#include "platform/http/response.h"

namespace admin::api::controllers {

using HandlerFn = void (*)(const Deps&, const platform::http::Request&, platform::http::Response&);

inline void BindFn(bll::backend::RouteTable& table, const Deps& deps, const char* name, HandlerFn fn) {
  table.BindOrDie(name, [deps, fn](platform::http::Request& req, platform::http::Response& res) { fn(deps, req, res); });
}

}  // namespace admin::api::controllers
