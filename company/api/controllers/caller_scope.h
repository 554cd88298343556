// The scope a company handler acts in: the signed-in administrator's
// company, rank and operator headers.
#pragma once

#include "bll/ops/scope.h"
#include "platform/http/request.h"

namespace company::api::controllers {

// REQUIRES: a route behind the token check.
bll::ops::Scope CallerScope(const platform::http::Request& req);

}  // namespace company::api::controllers
