// The result of an API handler of the transfer, zone and node services: an
// Error, or the JSON body of a successful answer.
#pragma once

#include <optional>
#include <string>

#include "transfer/msg/error.h"
#include "transfer/msg/json_codec.h"
#include "transfer/msg/outcome.h"

namespace transfer {

struct CommonRsp {
  std::optional<Error> error;   // set: the answer is this error
  std::string result = "null";  // JSON text of the body when error is unset

  // A successful answer with `json_text` as body.
  static CommonRsp Json(std::string json_text) { return CommonRsp{std::nullopt, std::move(json_text)}; }
  // A successful answer whose body is the JSON of a record of transfer/msg.
  template <class T>
  static CommonRsp Of(const T& value) {
    return Json(msg::Encode(value));
  }
  static CommonRsp Fail(Error e) { return CommonRsp{std::move(e), "null"}; }
  // The Error a fault is answered with (a local failure as the ad hoc error).
  static CommonRsp Fail(const Fault& f) { return Fail(f.AsError()); }

  // "ok" without an error, else the error's text form.
  std::string String() const { return error ? error->ToString() : "ok"; }
};

}  // namespace transfer
