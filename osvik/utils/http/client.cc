// CallAPI / CallJSONAPI over platform::http::Call.
#include "osvik/utils/http/client.h"

#include <nlohmann/json.hpp>

namespace osvik::http {

// Copies the arguments into one platform request and sends it; the JSON variant encodes its value
// first and then takes the same path.
platform::Result<Response> CallAPI(std::string_view method, std::string url, std::string body, const Headers* header,
                                   std::chrono::milliseconds timeout) {
  platform::http::ClientRequest req;
  req.method = std::string(method);
  req.url = std::move(url);
  req.body = std::move(body);
  if (header) req.headers = *header;
  req.timeout = timeout;
  return platform::http::Call(req);
}

platform::Result<Response> CallJSONAPI(std::string_view method, std::string url, const nlohmann::json* value,
                                       Headers* header, std::chrono::milliseconds timeout) {
  if (value == nullptr) return CallAPI(method, std::move(url), "", header, timeout);
  platform::http::ClientRequest encoded;
  platform::Status st = encoded.SetJsonBody(*value);
  // Returning before the header is set leaves the caller's map unchanged when encoding fails.
  if (!st.ok()) return st;
  // Lives to the end of the function because h may point at it during the call.
  Headers own;
  Headers* h = header ? header : &own;
  platform::http::SetHeader(*h, "Content-Type", "application/json");
  return CallAPI(method, std::move(url), std::move(encoded.body), h, timeout);
}

}  // namespace osvik::http
