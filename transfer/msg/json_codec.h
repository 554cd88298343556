// JSON text of the transfer module's records, without including the JSON
// library: Encode and Decode are instantiated in json_codec.cc for every
// record of transfer/msg (and the lists the services exchange).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "transfer/msg/error.h"

namespace transfer::msg {

// The compact JSON text of `v`.
template <class T>
std::string Encode(const T& v);

// Parses `text` into *out. Missing keys and null values leave fields at their
// current values; the JSON value null leaves *out unchanged. Invalid JSON or a
// key of the wrong type is kInvalid ("json: ..."), and *out may then be
// partly filled.
template <class T>
[[nodiscard]] platform::Status Decode(std::string_view text, T* out);

// The Error a peer answered with a status other than 200: `http_status` and
// the body's "errno" and "errmsg". A body that is not such JSON is the
// decoder's failure.
[[nodiscard]] platform::Result<Error> DecodeError(int http_status, std::string_view body);

}  // namespace transfer::msg
