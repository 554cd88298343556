// HTTP call helpers of the administration back ends: a request with an
// optional header set replacing the client's own, a JSON form that sets
// Content-Type in the caller's header map, and reading an answer's body.
// Any status is a normal answer; only a failure to get one is an error.
//
// CallAPI and CallJSONAPI behave exactly as those of osvik/utils/http (the
// transfer-side services' helpers), so they are the same functions:
//   CallAPI(method, url, body, header, timeout): a non-null header map is
//     the request's whole header set; body sent with its length when not
//     empty; timeout bounds the whole exchange, 0 = no overall limit;
//     kInvalid (nothing sent), kTimeout, kIo (connection, TLS: certificates
//     are verified against the system roots and the URL's host).
//   CallJSONAPI(method, url, value, header, timeout): value null = CallAPI
//     without body, header untouched; otherwise the JSON body, and
//     "Content-Type" set to exactly "application/json" in *header (the
//     caller sees the change) or in a new map; kInvalid, nothing sent, for a
//     value that cannot be encoded.
// Thread-safe.
#pragma once

#include <string>

#include "osvik/utils/http/client.h"
#include "platform/base/result.h"

namespace lib::http {

using osvik::http::CallAPI;
using osvik::http::CallJSONAPI;
using osvik::http::Headers;
using osvik::http::Response;

// The answer's body, moved out of the response. The client reads every
// body whole before it returns, so a read failure shows as an error of the
// call itself and this never fails.
[[nodiscard]] platform::Result<std::string> FetchBody(Response& response);

}  // namespace lib::http
