// The client's address as the back ends name it in their access log and
// pass it on as "X-Real-IP": the first address of X-Forwarded-For, else
// X-Real-IP, else the connection's peer.
#pragma once

#include <string>

#include "platform/http/request.h"

namespace bll::backend {

std::string ClientIp(const platform::http::Request& req);

}  // namespace bll::backend
