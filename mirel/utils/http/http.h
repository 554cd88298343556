// HTTP call helpers of the mirel family: one request with a byte body and
// headers given as name/value pairs, a 10-second limit on the whole
// exchange, and CallAPI2, which also reads a JSON answer and turns a status
// other than 200 into an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace mirel::http {

// The whole exchange of CallAPI and CallAPI2 must finish within this.
inline constexpr std::chrono::seconds kCallTimeout{10};

// "Content-type" -> "Content-Type", "x-us-token" -> "X-Us-Token"; a name
// holding anything but letters, digits and "!#$%&'*+-.^_`|~" is unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The status line of a code: "404 Not Found" (only the code for an unknown one).
std::string StatusLine(int status);

// Sends one request. `headers` is a flat list: name, value, name, value...;
// an odd count fails with kInvalid "syntax err: # header != # of values"
// and sends nothing. Each pair sets its (canonical) header to the one value,
// a later pair of a name replacing an earlier one; an empty value is sent
// empty. A non-empty body is sent with its length. Any status is a normal
// answer; errors are kInvalid (method, URL), kTimeout, kIo (transport).
[[nodiscard]] platform::Result<platform::http::ClientResponse> CallAPI(std::string_view method, std::string_view url,
                                                                       std::string_view body,
                                                                       const std::vector<std::string>& headers = {});

// A peer's answer read as JSON. Either part may be set: a non-200 answer
// whose body is JSON gives both the parsed body and the error.
struct Answer {
  std::optional<nlohmann::json> value;
  platform::Status error;
};

// CallAPI, then:
//  - writes "call api url:<url> post data:<body>" at trace level first,
//    except for the keep-alive and event URLs (those containing
//    "manager_private/api/v1/events", "manager_private/api/v1/monitor/keepalive",
//    "nms/api/v1/heart_beat" or "transfer_private/api/v1/events");
//  - a transport error is written at error level and returned;
//  - status 200: an empty body gives neither value nor error; otherwise the
//    parsed JSON, or (logged with "body:" and the body) the parse error;
//  - any other status: the error "<code> <reason>" (kIo), with the parsed
//    body as value when it is JSON; a body that is not JSON is logged with
//    "bodyNg:" and the body.
Answer CallAPI2(std::string_view method, std::string_view url, std::string_view body,
                const std::vector<std::string>& headers = {});

}  // namespace mirel::http
