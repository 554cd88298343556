// Reading request bodies and writing answers in the zone's handlers, with
// the level-7 lines that show them: "[http] (<method> <path>) <body>" for a
// request and "[http rsp]: <first 256 bytes> ..." for an answer. Both lines
// mask the values of secret members (passwords, secrets, keys, tokens).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/result.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "transfer/msg/common_rsp.h"
#include "transfer/msg/json_codec.h"
#include "zone/api/msg/admin_msg.h"
#include "zone/api/msg/node_msg.h"

namespace zone::api {

// `json_text` with the value of every member named password,
// register_secret, token, api_key, key, secret_key or secret (any letter
// case, at any depth) replaced by "***". Text that is not JSON, or is nested
// deeper than platform::kMaxJsonDepth, gives only its length.
std::string MaskSecrets(std::string_view json_text);

// Logs the request's body (masked) at level 7.
void LogRequestBody(const platform::http::Request& req);

// Reads the whole body into *out: LogRequestBody, then the record's JSON
// decoding (kInvalid when it fails).
template <class T>
[[nodiscard]] platform::Status BindJson(const platform::http::Request& req, T* out) {
  LogRequestBody(req);
  return Decode(req.Body(), out);
}

// Writes `rsp` as the answer (an error as its status with {"errno",
// "errmsg"}, otherwise 200 and the result), after its level-7 line.
void Respond(platform::http::Response& res, const transfer::CommonRsp& rsp);

// Respond with a service outcome: its fault, or 200 with the value's JSON
// (found by the record's Encode) or null for Outcome<>.
template <class T>
void RespondWith(platform::http::Response& res, const transfer::Outcome<T>& out) {
  if (!out.ok()) return Respond(res, transfer::CommonRsp::Fail(out.fault()));
  if constexpr (std::is_void_v<T>) {
    Respond(res, transfer::CommonRsp::Json("null"));
  } else {
    Respond(res, transfer::CommonRsp::Json(Encode(*out)));
  }
}

}  // namespace zone::api
