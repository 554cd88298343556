// Request-body binding and answer writing with masked logs.
#include "zone/api/http_io.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "platform/base/json_depth.h"
#include "transfer/msg/response.h"

namespace zone::api {

namespace {

// Writes answers and puts request and response bodies into the debug log with secret values
// masked. Text that is nested too deep or is not JSON is logged only as a byte count, never raw.
// Masking works on a parsed copy, so the answer itself goes out unchanged.
constexpr size_t kRspLogBytes = 256;

bool secretName(std::string name) {
  static constexpr std::array<std::string_view, 7> kNames = {"password", "register_secret", "token", "api_key",
                                                             "key",      "secret_key",      "secret"};
  // Lower-cased so that "Token" matches too. The unsigned char parameter matters because tolower
  // is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

void mask(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // A secret is replaced whole, even if it is an object or array. Null stays visible as null.
      if (secretName(it.key()) && !it->is_null()) {
        *it = "***";
      } else {
        mask(*it);
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) mask(e);
  }
}

}  // namespace

std::string MaskSecrets(std::string_view json_text) {
  // mask and dump recurse once per level.
  if (!platform::JsonDepthWithin(json_text)) {
    return "(" + std::to_string(json_text.size()) + " bytes, nested too deep)";
  }
  auto j = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (j.is_discarded()) return "(" + std::to_string(json_text.size()) + " bytes, not JSON)";
  mask(j);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void LogRequestBody(const platform::http::Request& req) {
  OSVIK_DEBUGF("[http] (%s %s) %s\n", req.Method(), req.Path(), MaskSecrets(req.Body()));
}

void Respond(platform::http::Response& res, const transfer::CommonRsp& rsp) {
  if (osvik::log::Std().Enabled(osvik::log::kDebug)) {
    std::string shown = rsp.error ? transfer::msg::Encode(*rsp.error) : MaskSecrets(rsp.result);
    // Cut after masking, since a body cut first would no longer parse and would show only as a
    // byte count.
    if (shown.size() > kRspLogBytes) shown.resize(kRspLogBytes);
    OSVIK_DEBUGF("[http rsp]: %s ...\n", shown);
  }
  transfer::WriteResponse(rsp, &res);
}

}  // namespace zone::api
