// Internal to the zone messages: parses a JSON text and fills a record with
// the transfer module's strict field readers, turning every parse or type
// failure into a kInvalid status.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "platform/base/result.h"
#include "transfer/msg/json_fields.h"

namespace zone::msg::internal {

// Parses `text` and calls fill(json); any exception, and a text nested
// deeper than platform::kMaxJsonDepth, becomes kInvalid with a "json: "
// message.
template <class Fill>
platform::Status DecodeWith(std::string_view text, const Fill& fill) {
  if (!platform::JsonDepthWithin(text)) {
    return {platform::Code::kInvalid,
            "json: nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels"};
  }
  try {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end());
    fill(j);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (what.rfind("json: ", 0) != 0) what = "json: " + what;
    return {platform::Code::kInvalid, what};
  }
  return platform::Status::Ok();
}

// DecodeWith for a record read from a JSON object: null leaves *out as it
// is, any other non-object fails.
template <class Fill>
platform::Status DecodeObject(std::string_view text, const char* record, const Fill& fill) {
  return DecodeWith(text, [&](const nlohmann::json& j) {
    transfer::json_fields::RequireObject(j, record);
    if (!j.is_null()) fill(j);
  });
}

// Decode of a record with a from_json hook.
template <class T>
platform::Status DecodeRecord(std::string_view text, T* out) {
  return DecodeWith(text, [out](const nlohmann::json& j) {
    if (!j.is_null()) from_json(j, *out);
  });
}

}  // namespace zone::msg::internal
