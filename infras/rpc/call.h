// One outward call: URL, JSON body, a header set built fresh for the call
// (from the caller's set only the headers the back ends pass on), the
// whole-call time-out, and the answer: the body on status 200, else the
// peer's refusal decoded from {"errno", "errmsg"} (or the decoding error).
// Nothing is retried.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infras/rpc/rpc_error.h"
#include "platform/http/headers.h"

namespace infras::rpc {

using Headers = platform::http::Headers;

// The headers a caller's set may pass on: "company_id", "operator_id",
// "operator_name", "X-Real-IP" (names matched without regard to case).
Headers PassedOn(const Headers* caller);

// Escapes an identifier as one URL path segment.
std::string Segment(std::string_view id);

struct CallSpec {
  std::string method;
  std::string url;
  const nlohmann::ordered_json* body = nullptr;  // sent as JSON when set
  Headers headers;                               // the call's whole set
  std::chrono::milliseconds timeout{3000};
  bool login = false;  // a refusal carries "err_cnt"
};

// The answer body of status 200.
RpcResult<std::string> Send(CallSpec spec);

// Parses a 200 answer; a failure is the decoding error.
RpcResult<nlohmann::json> ParseAnswer(const std::string& body);

}  // namespace infras::rpc
