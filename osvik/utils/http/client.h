// One-call helpers for the JSON APIs of other services (management service,
// zones), over the platform HTTP client: a status other than 2xx is an
// answer, not an error; only a failure to get an answer is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/http/headers.h"

namespace osvik::http {

using Headers = platform::http::Headers;
// status, headers and the whole body, already read.
using Response = platform::http::ClientResponse;

// Sends method to url with `body` (sent with its length when not empty).
// A given header map is the request's whole header set, sent as is.
// `timeout` bounds the whole exchange (connect, send, wait, read).
// Returns the answer whatever its status. Errors: kInvalid for a method,
// URL or header the request builder refuses; kTimeout when the time-out
// passed; kIo for every other transport or TLS failure (certificates are
// verified).
[[nodiscard]] platform::Result<Response> CallAPI(std::string_view method, std::string url, std::string body,
                                                 const Headers* header, std::chrono::milliseconds timeout);

// With value null: CallAPI without body, header untouched. Otherwise the
// value's JSON text is the body and "Content-Type: application/json" is set
// in *header (changed in place, so the caller sees it) or in a new map when
// header is null. A value that cannot be encoded (text that is not UTF-8)
// fails with kInvalid and nothing is sent.
[[nodiscard]] platform::Result<Response> CallJSONAPI(std::string_view method, std::string url,
                                                     const nlohmann::json* value, Headers* header,
                                                     std::chrono::milliseconds timeout);

}  // namespace osvik::http
