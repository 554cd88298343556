// HTTP calls with JSON bodies for the management and zone clients.
#include "transfer/service/rpc/json_call.h"

#include "osvik/utils/http/client.h"

namespace transfer::rpc {

// Carries one JSON call to the shared HTTP helper and sorts answers whose body is not wanted into
// a failure without an answer, a peer's error, or success.
platform::Result<platform::http::ClientResponse> CallJsonApi(const std::string& method, const std::string& url,
                                                             platform::http::Headers headers,
                                                             const nlohmann::json* body,
                                                             std::chrono::milliseconds timeout) {
  return osvik::http::CallJSONAPI(method, url, body, &headers, timeout);
}

Fault PeerFault(const platform::http::ClientResponse& rsp) {
  auto e = msg::DecodeError(rsp.status, rsp.body);
  if (!e.ok()) return e.status();
  return *e;
}

Outcome<> StatusAnswer(const platform::Result<platform::http::ClientResponse>& r) {
  if (!r.ok()) return r.status();
  // Exactly 200 passes, so a 204 also goes to PeerFault; r->status may be read only after r.ok()
  // held.
  if (r->status != 200) return PeerFault(*r);
  return {};
}

}  // namespace transfer::rpc
