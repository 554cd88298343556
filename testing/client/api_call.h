// One JSON exchange with the transfer service's client routes, signed in
// with the session's token; shared by the client's calls.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "testing/client/client.h"

namespace zclient {

// `method` `path` (below the service's base URL, query included) with
// `body` as JSON unless it is discarded. Returns the answer's JSON (null for
// an empty body). Errors: the transport's; kAuth when the service refuses the
// token (401); kIo for any other status but 200 or a body that is not JSON,
// the message naming the route, the status and the service's error body.
[[nodiscard]] platform::Result<nlohmann::json> CallApi(const Session& s, const std::string& method,
                                                       const std::string& path,
                                                       const nlohmann::json& body = nlohmann::json::value_t::discarded);

}  // namespace zclient
