// Internal to the rpc clients: one HTTP call with an optional JSON body, and
// the reading of its answer into a record, a peer's Error or a failure.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "transfer/msg/json_codec.h"
#include "transfer/msg/outcome.h"

namespace transfer::rpc {

// Sends `method` `url` with `headers` through the shared call helper; with
// a body (null: none), also "Content-Type: application/json".
// The answer whatever its status, or the transport failure (kTimeout when
// `timeout` passed, kIo otherwise).
[[nodiscard]] platform::Result<platform::http::ClientResponse> CallJsonApi(const std::string& method,
                                                                           const std::string& url,
                                                                           platform::http::Headers headers,
                                                                           const nlohmann::json* body,
                                                                           std::chrono::milliseconds timeout);

// A status other than 200: the Error the body names, with that status; a body
// that is not {"errno","errmsg"} JSON is the decoder's failure.
Fault PeerFault(const platform::http::ClientResponse& rsp);

// 200: the body decoded as T (a decoding failure is a Fault). Otherwise as
// PeerFault; a transport failure passes through.
template <class T>
Outcome<T> DecodeAnswer(const platform::Result<platform::http::ClientResponse>& r) {
  if (!r.ok()) return r.status();
  if (r->status != 200) return PeerFault(*r);
  T value{};
  if (platform::Status s = msg::Decode(r->body, &value); !s.ok()) return s;
  return value;
}

// 200 is success and the body is not read; otherwise as DecodeAnswer.
Outcome<> StatusAnswer(const platform::Result<platform::http::ClientResponse>& r);

}  // namespace transfer::rpc
