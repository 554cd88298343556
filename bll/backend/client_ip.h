// The client's address of a request as the back ends report it to the
// management service: the first address of "X-Forwarded-For", else
// "X-Real-IP", else the connection's peer. The headers come from the
// client or its proxies; the address is for the record, never for access
// decisions.
#pragma once

#include <string>

#include "platform/http/request.h"

namespace bll::backend {

std::string ClientIP(const platform::http::Request& req);

}  // namespace bll::backend
